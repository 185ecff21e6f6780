#include "os/insertion.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "os/bar_hooks.hpp"
#include "os/clipboard_fingerprint.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/portal/session.hpp"
#include "os/selection.hpp"
#include "os/state.hpp"
#include "settings/settings.hpp"
#include "shell/gui_thread.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::os {

namespace {

using Clock = std::chrono::steady_clock;
using portal::PortalSession;

// Callers served in the order they came.
class FifoLock {
public:
    void lock() {
        std::unique_lock l(mutex_);
        const auto ticket = next_++;
        cv_.wait(l, [&] { return serving_ == ticket; });
    }
    void unlock() {
        std::lock_guard l(mutex_);
        ++serving_;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0, serving_ = 0;
};

FifoLock& insertion_lock() {
    static FifoLock l;
    return l;
}
FifoLock& replay_lock() {
    static FifoLock l;
    return l;
}

std::mutex seams_mutex;
InsertionSeams seams;

InsertionSeams current_seams() {
    std::lock_guard lock(seams_mutex);
    return seams;
}

bool gui_caught_up(shell::App& app, std::chrono::milliseconds limit) {
    if (auto f = current_seams().gui_caught_up) return f(app, limit);
    return shell::run_on_gui([] {}, limit).has_value();
}

std::optional<bool> bar_gone(shell::App& app) {
    if (auto f = current_seams().bar_gone) return f(app);
    auto window = app.window(util::names::popup_window);
    auto exists = window.exists();
    if (!exists) return std::nullopt;
    if (!*exists) return true;
    auto visible = window.is_visible();
    auto focused = window.has_focus();
    if (!visible || !focused) return std::nullopt;
    return !*visible && !*focused;
}

// The window that held the keyboard focus when the follow-up chip took it.
std::mutex focus_mutex;
std::optional<std::uint64_t> focus_before_chip;

std::optional<bool> focus_back(shell::App& app) {
    const auto seams = current_seams();
    if (seams.focus_back) return seams.focus_back(app);
    if (seams.bar_gone) return std::nullopt;  // a recorded bar has no desktop around it
    std::optional<std::uint64_t> before;
    {
        std::lock_guard lock(focus_mutex);
        before = focus_before_chip;
    }
    if (!before) return std::nullopt;
    return app.keyboard_focus_window() == before;
}

void write_shell_clipboard(shell::App& app, const std::string& text) {
    if (auto f = current_seams().write_shell_clipboard) return f(app, text);
    (void)app.write_clipboard_text(text);
}

// Keys go out only once the bar is hidden and unfocused: a key typed into the bar would reach
// our own page instead of the user's application.
bool wait_bar_gone(shell::App& app, std::chrono::milliseconds part_wait) {
    const auto& t = insertion_timing();
    const bool caught_up = gui_caught_up(app, t.gui_wait);
    std::this_thread::sleep_for(part_wait);
    if (!caught_up) return false;
    const auto end = Clock::now() + t.hidden_wait;
    while (true) {
        if (bar_gone(app) == std::optional<bool>(true)) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(t.hidden_step);
    }
}

// Keys typed after the application has the focus back reach it at once: a replayed key must
// come before them, so it goes out as soon as that focus is seen, with the fixed wait only
// where it cannot be.
bool wait_focus_back(shell::App& app) {
    const auto& t = insertion_timing();
    const auto start = Clock::now();
    for (auto back = focus_back(app); back; back = focus_back(app)) {
        if (*back) return true;
        if (Clock::now() >= start + t.gui_wait) break;  // it went to another window
        std::this_thread::sleep_for(t.focus_step);
    }
    if (!gui_caught_up(app, t.gui_wait)) return false;
    const auto hidden = Clock::now();
    const auto end = hidden + t.before_replay + t.hidden_wait;
    while (true) {
        const bool gone = bar_gone(app) == std::optional<bool>(true);
        if (gone && Clock::now() >= hidden + t.before_replay) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(t.focus_step);
    }
}

// The keys handed on after follow-ups, typed by one task at a time in the order they came.
struct ReplayQueue {
    std::mutex mutex;
    std::condition_variable typed_cv;
    std::deque<std::optional<ReplayKey>> keys;
    Clock::time_point last_queued;
    std::uint64_t queued = 0, typed = 0;
    bool running = false;
};

ReplayQueue& replay_queue() {
    static ReplayQueue q;
    return q;
}

void type_replayed(const std::shared_ptr<portal::PortalSession>& session,
                   const std::vector<ReplayKey>& keys) {
    // One round trip for the whole batch: keys the user types on reach the application as soon
    // as it has the focus, and the handed-on ones must be there before them.
    std::vector<std::pair<std::int32_t, std::uint32_t>> events;
    for (const auto& key : keys)
        for (auto k : replay_keysyms(key)) {
            events.emplace_back(k, 1);
            events.emplace_back(k, 0);
        }
    auto keyboard = portal::lock_keyboard();
    (void)portal::notify_keysyms(*session, events);
}

void drain_replay_queue(shell::App app) {
    auto& q = replay_queue();
    std::lock_guard order(replay_lock());
    // While the keys keep coming the bar keeps the focus and the page catches them: the focus
    // goes back in a pause, so no key typed on can overtake one still on its way to the queue.
    const auto& t = insertion_timing();
    const auto first = Clock::now();
    while (true) {
        {
            std::lock_guard lock(q.mutex);
            const bool only_hide = std::any_of(q.keys.begin(), q.keys.end(),
                                               [](const auto& k) { return !k.has_value(); });
            const auto now = Clock::now();
            if (only_hide || now - q.last_queued >= t.replay_pause || now - first >= t.replay_hold)
                break;
        }
        std::this_thread::sleep_for(t.focus_step);
    }
    bool focus_is_back = false;
    while (true) {
        std::vector<std::optional<ReplayKey>> batch;
        {
            std::lock_guard lock(q.mutex);
            if (q.keys.empty()) {
                q.running = false;
                return;
            }
            batch.assign(std::make_move_iterator(q.keys.begin()),
                         std::make_move_iterator(q.keys.end()));
            q.keys.clear();
        }
        clear_toast_shown();
        hide_bar(app);
        std::vector<ReplayKey> keys;
        for (auto& k : batch)
            if (k) keys.push_back(std::move(*k));
        if (!keys.empty()) {
            // Ready before the focus comes back, so that nothing but the keys is left to send.
            auto session = portal::ensure_portal_session(app);
            // Keys that came while earlier ones were typed follow them at once.
            const bool still = focus_is_back && (focus_back(app) == std::optional<bool>(true) ||
                                                 bar_gone(app) == std::optional<bool>(true));
            if (!still) focus_is_back = wait_focus_back(app);
            if (!focus_is_back)
                log::log_line("suite : la barre est restée au premier plan, touche abandonnée");
            else if (session)
                type_replayed(*session, keys);
        }
        std::lock_guard lock(q.mutex);
        q.typed += batch.size();
        q.typed_cv.notify_all();
    }
}

std::uint64_t enqueue_replay_key(shell::App& app, std::optional<ReplayKey> key) {
    auto& q = replay_queue();
    std::lock_guard lock(q.mutex);
    q.keys.push_back(std::move(key));
    q.last_queued = Clock::now();
    const auto ticket = ++q.queued;
    if (!q.running) {
        q.running = true;
        util::spawn_blocking_detached([app]() mutable {
            try {
                drain_replay_queue(app);
            } catch (...) {
                auto& queue = replay_queue();
                std::lock_guard l(queue.mutex);
                queue.typed += queue.keys.size();
                queue.keys.clear();
                queue.running = false;
                queue.typed_cv.notify_all();
            }
        });
    }
    return ticket;
}

// Owner changes of the clipboard by others, seen from our offer on.
struct OwnerWatch {
    std::shared_ptr<portal::PortalClient> client;
    std::shared_ptr<std::atomic<bool>> other_owner = std::make_shared<std::atomic<bool>>(false);
    unsigned id = 0;
    explicit OwnerWatch(std::shared_ptr<portal::PortalClient> c) : client(std::move(c)) {
        auto flag = other_owner;
        auto sub =
            client->subscribe(portal::portal_object_path, portal::clipboard_interface,
                              "SelectionOwnerChanged", [flag](GVariant* params) {
                                  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sv})")))
                                      return;
                                  GVariant* o = g_variant_get_child_value(params, 1);
                                  gboolean ours = FALSE;
                                  bool has = g_variant_lookup(o, "session_is_owner", "b", &ours);
                                  g_variant_unref(o);
                                  if (!(has && ours)) flag->store(true);
                              });
        if (sub) id = *sub;
    }
    ~OwnerWatch() {
        if (id) client->unsubscribe(id);
    }
};

}  // namespace

InsertionTiming& insertion_timing() {
    static InsertionTiming t;
    return t;
}

void set_insertion_seams(InsertionSeams s) {
    std::lock_guard lock(seams_mutex);
    seams = std::move(s);
}

bool paste_via_portal(shell::App& app, const std::string& text,
                      const std::optional<std::string>& html, bool keep) {
    auto session = portal::ensure_portal_session(app);
    if (!session) {
        write_shell_clipboard(app, text);
        dismiss_popup(app);
        return false;
    }
    std::shared_ptr<PortalSession> current = *session;
    const std::optional<std::string> kept = portal_clipboard_read_text(*current).text;
    auto watch = std::make_unique<OwnerWatch>(current->client);
    portal_clipboard_write(*current, text, html);
    dismiss_popup(app);
    if (!wait_bar_gone(app, insertion_timing().before_paste)) {
        log::log_line("insertion : la barre est restée au premier plan, rien n'a été collé");
        write_shell_clipboard(app, text);
        return false;
    }
    auto sent = portal::send_ctrl_key(*current, portal::keysym_v);
    // Once the V key went down the application may have pasted: never a second paste then.
    if (!sent && sent.error().step <= 2) {
        current->mark_closed();
        auto again = portal::ensure_portal_session(app);
        if (!again) {
            write_shell_clipboard(app, text);
            return false;
        }
        current = *again;
        watch = std::make_unique<OwnerWatch>(current->client);
        portal_clipboard_write(*current, text, html);
        sent = portal::send_ctrl_key(*current, portal::keysym_v);
        if (!sent && sent.error().step <= 2) {
            write_shell_clipboard(app, text);
            return false;
        }
    }
    std::this_thread::sleep_for(insertion_timing().before_restore);
    if (!keep) {
        bool restore = true;
        if (watch->other_owner->load()) {
            // Another owner: a manager taking over our result restores as usual; anything else
            // is the user's own copy and stays.
            auto now_text = portal_clipboard_read_text(*current).text;
            restore = now_text && fingerprint_text(*now_text) == fingerprint_text(text);
        }
        if (restore) portal_clipboard_write(*current, kept.value_or(std::string()), std::nullopt);
    }
    return true;
}

void insertion_task(shell::App& app, std::string text, std::optional<std::string> html,
                    std::optional<shell::Json> follow) {
    insertion_task(app, *bar_hooks_of(app), std::move(text), std::move(html), std::move(follow));
}

void insertion_task(shell::App& app, const BarHooks& hooks, std::string text,
                    std::optional<std::string> html, std::optional<shell::Json> follow) {
    std::lock_guard order(insertion_lock());
    const bool onboarded = settings::load_settings().onboarded;
    if (!onboarded) guided_insertion().store(true);
    // The user's setting alone decides: their choice wins over the bar's hint.
    const bool keep = settings::load_settings().keep_in_clipboard;
    watcher_paused().store(true);
    const bool pasted = paste_via_portal(app, text, html, keep);
    {
        ClipboardStateLock state;
        const auto fingerprint = hash_clipboard(app);
        if (!state->fingerprint || *state->fingerprint != fingerprint) state->changed_at.reset();
        state->fingerprint = fingerprint;
        watcher_paused().store(false);
    }
    if (hooks.record_insertion_outcome) hooks.record_insertion_outcome(app, pasted);
    if (!pasted && hooks.record_error_event)
        hooks.record_error_event(app, "insertion", "insertion_impossible");
    if (onboarded) {
        if (pasted && follow) {
            {
                std::lock_guard lock(focus_mutex);
                focus_before_chip = app.keyboard_focus_window();
            }
            show_popup_drawn(app, PopupMode::FollowUpToast,
                             BarEvent{util::names::lumova_follow, std::move(*follow)});
        } else if (pasted) {
            if (hooks.show_usage_milestone) hooks.show_usage_milestone(app);
        } else {
            show_popup_drawn(app, PopupMode::Toast, BarEvent{util::names::lumova_copied, nullptr});
        }
        return;
    }
    auto s = settings::load_settings();
    s.onboarded = true;
    (void)settings::save_settings(s);
    guided_insertion().store(false);
    app.emit(util::names::settings_changed, nullptr);
    show_popup_drawn(
        app, PopupMode::Toast,
        BarEvent{pasted ? util::names::lumova_bravo : util::names::lumova_copied, nullptr});
}

std::vector<std::int32_t> replay_keysyms(const ReplayKey& key) {
    switch (key.kind) {
        case ReplayKey::Kind::Backspace:
            return {0xff08};
        case ReplayKey::Kind::Tab:
            return {0xff09};
        case ReplayKey::Kind::Enter:
            return {0xff0d};
        case ReplayKey::Kind::Text:
            break;
    }
    std::vector<std::int32_t> out;
    for (std::size_t pos = 0; pos < key.text.size();) {
        const char32_t c = util::decode_char(key.text, pos);
        out.push_back(c < 0x100 ? static_cast<std::int32_t>(c)
                                : static_cast<std::int32_t>(0x1000000 + c));
    }
    return out;
}

void queue_replay_key(shell::App& app, std::optional<ReplayKey> key) {
    (void)enqueue_replay_key(app, std::move(key));
}

void replay_keys_task(shell::App& app, std::optional<ReplayKey> key) {
    const auto ticket = enqueue_replay_key(app, std::move(key));
    auto& q = replay_queue();
    std::unique_lock lock(q.mutex);
    q.typed_cv.wait(lock, [&] { return q.typed >= ticket; });
}

}  // namespace lumova::os
