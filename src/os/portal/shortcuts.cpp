/*
 * Binds the two global shortcuts through the desktop portal and turns its signals into window
 * events, summons and dictation calls. start_global_shortcuts lets one start through and binds on
 * the blocking pool, where bind_portal_shortcuts opens the session, stores the triggers the
 * desktop granted and subscribes to three signals. Each signal is posted to the binding's queue,
 * where ShortcutRules or apply_portal_triggers handles it. The live binding sits in shared() so
 * that stop_global_shortcuts can take it out and close it, while the stopped flag makes late
 * signals fall away.
 */
#include "os/portal/shortcuts.hpp"

#include <mutex>
#include <thread>

#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "os/desktop.hpp"
#include "os/portal/client.hpp"
#include "os/portal/registry.hpp"
#include "os/portal/session.hpp"
#include "os/portal/triggers.hpp"
#include "os/state.hpp"
#include "settings/settings.hpp"
#include "shell/accelerator.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/signal_stack.hpp"

namespace lumova::os::portal {

namespace {

// Everything one bound session needs. Signal handlers and queued items hold it by weak_ptr, so
// once the last strong reference goes they find nothing and do nothing.
struct Binding {
    std::shared_ptr<PortalClient> client;
    std::string session;
    std::vector<unsigned> subscriptions;
    std::shared_ptr<ShortcutRules> rules;
    std::shared_ptr<util::SerialQueue> queue;
};

// `mutex` guards the timing and the binding; `time_mutex` guards only the activation time, so
// reading that time does not wait for binding work.
struct Shared {
    std::mutex mutex;
    ShortcutTiming timing;
    std::shared_ptr<Binding> binding;
    std::mutex time_mutex;
    std::optional<std::uint32_t> last_activation;
};

Shared& shared() {
    static Shared s;
    return s;
}

std::atomic<bool>& shortcuts_started() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Set by stop_global_shortcuts: from then on every signal is dropped.
std::atomic<bool>& shortcuts_stopped() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Asked twice for each signal, when it is queued and again when it runs, because a stop or an exit
// can come in between.
bool dropping() { return exiting().load() || shortcuts_stopped().load(); }

// Hands out a copy, so the caller can use the hooks without holding on to the App's state.
ShortcutHooks hooks_of(const shell::App& app) { return *app.state_or_empty<ShortcutHooks>(); }

// Maps a portal id to the name sent to the window: "correct" is sent as "write". Null marks an
// unknown id, which the rules then ignore.
const char* shortcut_name(const std::string& id) {
    if (id == "correct") return "write";
    if (id == "dictate") return "dictate";
    return nullptr;
}

// Copies the app and the function into the thread, which is detached and may outlive the caller.
// Exceptions are swallowed because one leaving a thread function would terminate the process. An
// empty function starts no thread.
void start_thread(shell::App& app, const std::function<void(shell::App&)>& fn) {
    if (!fn) return;
    std::thread([app, fn]() mutable {
        util::ensure_signal_stack();
        try {
            fn(app);
        } catch (...) {
        }
    }).detach();
}

// Keeps the low 32 bits: a timestamp of 4294967301 (2^32 + 5) is stored as 5.
void store_activation_time(std::uint64_t timestamp) {
    std::lock_guard lock(shared().time_mutex);
    shared().last_activation = static_cast<std::uint32_t>(timestamp & 0xFFFFFFFFu);
}

// Yields an empty list for null or for a variant of another type, so callers need no check of
// their own. A missing or non-string property leaves its field empty.
std::vector<ReportedShortcut> read_shortcut_list(GVariant* list) {
    std::vector<ReportedShortcut> out;
    if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    // "&s" borrows the id from the list, while "@a{sv}" hands over a new reference to the
    // properties on each round. `text` points into those properties, so it must be copied before
    // the unref below.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
        ReportedShortcut s;
        s.id = id;
        const gchar* text = nullptr;
        if (g_variant_lookup(props, "description", "&s", &text)) s.description = text;
        if (g_variant_lookup(props, "trigger_description", "&s", &text)) {
            s.trigger_description = text;
        }
        g_variant_unref(props);
        out.push_back(std::move(s));
    }
    return out;
}

// Returns a floating variant, which the builder it is added to takes over; the caller must not
// unref it. The trigger is only a preference: the desktop may grant another, which is why the
// reported list is read back after binding.
GVariant* shortcut_entry(const char* id, std::string_view description, const std::string& accel) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description",
                          g_variant_new_string(std::string(description).c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(accelerator_to_trigger(accel).c_str()));
    return g_variant_new("(sa{sv})", id, &props);
}

}  // namespace

void set_shortcut_timing(ShortcutTiming timing) {
    std::lock_guard lock(shared().mutex);
    shared().timing = std::move(timing);
}

std::atomic<bool>& keys_released() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<std::uint32_t> last_activation_time() {
    std::lock_guard lock(shared().time_mutex);
    return shared().last_activation;
}

void emit_shortcut_key(shell::App& app, const ShortcutHooks& hooks, const std::string& shortcut,
                       bool pressed) {
    shell::Json payload = {{"shortcut", shortcut}, {"pressed", pressed}};
    if (hooks.emit) {
        hooks.emit(app, util::names::main_window, util::names::lumova_shortcut_key, payload);
    } else {
        app.emit_to(util::names::main_window, util::names::lumova_shortcut_key, payload);
    }
}

// Runs on the blocking pool so that the signal lane does not wait for the keyboard. The lock is
// held over both the press and the release, so no other holder of it can type while Ctrl is down.
void tap_control_key(shell::App&) {
    util::spawn_blocking_detached([] {
        look_portal_session([](std::shared_ptr<PortalSession> session) {
            if (!session) return;
            auto lock = lock_keyboard();
            (void)notify_keysym(*session, keysym_control_l, 1);
            (void)notify_keysym(*session, keysym_control_l, 0);
        });
    });
}

// Fills each empty timing function with its default, so the rules can call them unchecked. The
// pending flag is shared because a hold timer may still be waiting when this object is gone.
ShortcutRules::ShortcutRules(shell::App app, ShortcutHooks hooks, ShortcutTiming timing)
    : app_(std::move(app)),
      hooks_(std::move(hooks)),
      timing_(std::move(timing)),
      correct_pending_(std::make_shared<std::atomic<bool>>(false)) {
    if (!timing_.now) timing_.now = [] { return Clock::now(); };
    if (!timing_.sleep)
        timing_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!timing_.after)
        timing_.after = [](std::chrono::milliseconds d, std::function<void()> fn) {
            util::run_after(d, std::move(fn));
        };
    if (!timing_.tap) timing_.tap = tap_control_key;
}

// Tells the window first, then taps Ctrl and records the time, for both shortcuts. A correction
// then waits for either the hold delay or the release, whichever comes first; a dictation starts
// at once.
void ShortcutRules::activated(const std::string& id, std::uint64_t timestamp) {
    const char* name = shortcut_name(id);
    if (!name) return;
    emit_shortcut_key(app_, hooks_, name, true);
    timing_.tap(app_);
    store_activation_time(timestamp);
    if (id == "correct") {
        // The timer and the release both claim this flag with exchange(false), so a press summons
        // once. With the default delays, a lone press released after 300 ms summons at about 420
        // ms (300 + 120) and the timer at 800 ms finds the flag cleared. Held for a second, it
        // summons at 800 ms and the release finds nothing to do.
        correct_pending_->store(true);
        // The callback takes copies instead of `this`, since it may run after the rules have been
        // destroyed.
        auto pending = correct_pending_;
        auto app = app_;
        auto summon = hooks_.run_summon;
        timing_.after(timing_.hold, [pending, app, summon]() mutable {
            if (pending->exchange(false)) {
                // Set before the thread starts, so the summon sees that the keys are still down.
                keys_released().store(false);
                start_thread(app, summon);
            }
        });
    } else if (hooks_.dictation_press) {
        // Passes the rules' own clock rather than the portal timestamp, so press and release times
        // can be compared with each other.
        hooks_.dictation_press(app_, timing_.now());
    }
}

// Always reports the release to the window, even when the hold timer has already summoned for this
// press.
void ShortcutRules::deactivated(const std::string& id) {
    const char* name = shortcut_name(id);
    if (!name) return;
    emit_shortcut_key(app_, hooks_, name, false);
    if (id == "dictate") {
        if (hooks_.dictation_release) hooks_.dictation_release(app_, timing_.now());
        if (hooks_.raise_popup_if_visible) hooks_.raise_popup_if_visible(app_);
        return;
    }
    // A flag still set means the hold delay has not run out, so the summon falls to this release.
    if (correct_pending_->exchange(false)) {
        // Inside the signal lane: later signals wait for this one, in order.
        timing_.sleep(timing_.release_wait);
        keys_released().store(true);
        start_thread(app_, hooks_.run_summon);
    }
}

void apply_portal_triggers(shell::App& app, const std::vector<ReportedShortcut>& shortcuts) {
    // Used twice: on a loaded copy to learn whether anything differs, then on the settings that
    // update_settings hands over. An unchanged list thus causes neither a save nor an event.
    auto changes = [&](settings::Settings& s) {
        bool changed = false;
        for (const auto& reported : shortcuts) {
            auto accel = trigger_to_accelerator(reported.trigger_description);
            // A trigger that cannot be converted leaves the stored accelerator as it was.
            if (!accel) continue;
            std::string* target = reported.id == "correct"   ? &s.shortcut
                                  : reported.id == "dictate" ? &s.dictation_shortcut
                                                             : nullptr;
            if (!target) continue;
            if (*target != *accel) {
                *target = *accel;
                changed = true;
            }
        }
        return changed;
    };
    auto current = settings::load_settings();
    if (!changes(current)) return;
    auto saved = settings::update_settings([&](settings::Settings& s) { changes(s); });
    // Without a save nothing changed for the windows, so no event goes out.
    if (!saved) return;
    auto hooks = hooks_of(app);
    if (hooks.emit) {
        hooks.emit(app, "", util::names::settings_changed, nullptr);
    } else {
        app.emit(util::names::settings_changed, nullptr);
    }
}

// Blocks on portal calls, including the wait for the user's answer to a dialog, so it belongs on a
// blocking thread. Each early return hands the caller the error of the step that failed.
std::expected<void, std::string> bind_portal_shortcuts(shell::App& app, const std::string& shortcut,
                                                       const std::string& dictation_shortcut) {
    register_host_app();
    auto client_or = portal_client();
    if (!client_or) return std::unexpected(client_or.error());
    auto client = *client_or;
    // Asks for the interface version first, so a desktop without this portal fails here, before a
    // session is opened.
    if (auto v = client->version(global_shortcuts_interface); !v) {
        return std::unexpected(v.error());
    }
    auto created = client->create_session(global_shortcuts_interface);
    if (!created) return std::unexpected(created.error());
    const std::string session = *created;
    auto bound = client->call_request(
        global_shortcuts_interface, "BindShortcuts",
        [&](const std::string& handle_token) {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            g_variant_builder_add_value(
                &list, shortcut_entry("correct", i18n::translate("Corriger le texte sélectionné"),
                                      shortcut));
            g_variant_builder_add_value(
                &list, shortcut_entry("dictate", i18n::translate("Dicter"), dictation_shortcut));
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token", string_variant(handle_token));
            // g_variant_new consumes both builders, so neither needs clearing. Their order and
            // types must match the signature in the format string.
            return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
        },
        response_wait_dialog);
    if (!bound) return std::unexpected(bound.error());
    {
        // Gives a new reference, hence the unref below, or null when the response has no such
        // list; the stored triggers then stay as they are.
        GVariant* list =
            g_variant_lookup_value(bound->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
        if (list) {
            apply_portal_triggers(app, read_shortcut_list(list));
            g_variant_unref(list);
        }
    }

    auto binding = std::make_shared<Binding>();
    binding->client = client;
    binding->session = session;
    binding->queue = std::make_shared<util::SerialQueue>();
    auto hooks = hooks_of(app);  // not under the shared lock: the App's state has its own
    {
        std::lock_guard lock(shared().mutex);
        // The rules get their own copy of the timing, so a later set_shortcut_timing affects only
        // the next binding.
        binding->rules = std::make_shared<ShortcutRules>(app, std::move(hooks), shared().timing);
    }
    // The three streams feed one lane in arrival order; each item is handled completely before
    // the next.
    std::weak_ptr<Binding> weak = binding;
    // Moves work off the signal callback, since a release may sleep and a trigger change may write
    // settings. The item keeps a weak reference: the binding owns the queue, and a strong one
    // would let a queued item keep its own queue alive.
    auto enqueue = [weak](std::function<void(Binding&)> item) {
        if (dropping()) return;
        auto b = weak.lock();
        if (!b) return;
        b->queue->post([weak, item = std::move(item)] {
            if (dropping()) return;
            if (auto bb = weak.lock()) item(*bb);
        });
    };
    auto on_press = [enqueue](bool pressed) {
        return [enqueue, pressed](GVariant* params) {
            // Checked first because g_variant_get requires its format to match the variant's type.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
            const gchar *session_handle = nullptr, *id = nullptr;
            guint64 timestamp = 0;
            GVariant* options = nullptr;
            g_variant_get(params, "(&o&st@a{sv})", &session_handle, &id, &timestamp, &options);
            g_variant_unref(options);
            // Copied because `id` points into `params`, which may be gone when the queued item
            // runs.
            std::string shortcut_id = id;
            enqueue([shortcut_id, timestamp, pressed](Binding& b) {
                if (pressed) {
                    b.rules->activated(shortcut_id, timestamp);
                } else {
                    b.rules->deactivated(shortcut_id);
                }
            });
        };
    };
    // The handler outlives this call, so it cannot capture the `app` reference.
    auto app_copy = app;
    auto on_changed = [enqueue, app_copy](GVariant* params) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
        GVariant* list = g_variant_get_child_value(params, 1);
        auto reported = read_shortcut_list(list);
        g_variant_unref(list);
        enqueue(
            [reported, app_copy](Binding&) mutable { apply_portal_triggers(app_copy, reported); });
    };
    const std::pair<const char*, PortalClient::SignalFn> streams[] = {
        {"Activated", on_press(true)},
        {"Deactivated", on_press(false)},
        {"ShortcutsChanged", on_changed},
    };
    for (const auto& [member, fn] : streams) {
        auto id = client->subscribe(portal_object_path, global_shortcuts_interface, member, fn);
        // One missing stream fails the whole binding: the earlier subscriptions are undone, and
        // the binding goes away when this function returns.
        if (!id) {
            for (auto sub : binding->subscriptions) client->unsubscribe(sub);
            return std::unexpected(id.error());
        }
        binding->subscriptions.push_back(*id);
    }
    {
        // Published only after all three subscriptions, so a stop that finds the binding also
        // finds its full list.
        std::lock_guard lock(shared().mutex);
        shared().binding = binding;
    }
    // Stopped while the binding was under way: this process must not keep the session.
    if (shortcuts_stopped().load()) stop_global_shortcuts();
    return {};
}

void stop_global_shortcuts() {
    // Set before the binding is looked up. A bind in progress publishes first and reads this flag
    // afterwards, so either the lookup below finds the binding or the binder sees the flag and
    // calls this function itself.
    shortcuts_stopped().store(true);
    std::shared_ptr<Binding> binding;
    {
        std::lock_guard lock(shared().mutex);
        // The move leaves the shared pointer empty, so a second call returns early. The portal
        // calls below run without the lock.
        binding = std::move(shared().binding);
    }
    if (!binding) return;
    for (auto id : binding->subscriptions) binding->client->unsubscribe(id);
    (void)binding->client->call(session_interface, "Close", nullptr, "()", call_timeout_default,
                                binding->session.c_str());
}

void reset_shortcuts() {
    std::lock_guard lock(shared().mutex);
    shared().binding.reset();
    shared().timing = ShortcutTiming{};
    shortcuts_started().store(false);
    shortcuts_stopped().store(false);
    // Taken after `mutex`; nothing else here holds both, so the order cannot clash.
    std::lock_guard time_lock(shared().time_mutex);
    shared().last_activation.reset();
}

std::expected<void, std::string> validate_shortcut(const std::string& accelerator) {
    auto parsed = shell::parse_accelerator(accelerator);
    if (!parsed) {
        return std::unexpected(i18n::translate_with_args("Raccourci invalide : {shortcut}",
                                                         {{"shortcut", accelerator}}));
    }
    auto m = parsed->modifiers;
    // Shift alone does not count: Shift with a key is refused, while Ctrl+Shift with the same key
    // passes.
    if (!(m & (shell::modifier_alt | shell::modifier_ctrl | shell::modifier_super))) {
        return std::unexpected(std::string(
            i18n::translate("Le raccourci doit contenir Ctrl, Alt ou la touche Windows.")));
    }
    if ((m & shell::modifier_ctrl) && (m & shell::modifier_alt)) {
        return std::unexpected(
            std::string(i18n::translate("Ctrl+Alt correspond à AltGr sur un clavier français : "
                                        "choisis une autre combinaison.")));
    }
    return {};
}

}  // namespace lumova::os::portal

namespace lumova::os {

std::expected<void, std::string> start_global_shortcuts(shell::App& app,
                                                        const std::string& shortcut,
                                                        const std::string& dictation_shortcut) {
    // The exchange lets one caller through; later ones get success without a check or a second
    // binding.
    if (portal::shortcuts_started().exchange(true)) return {};
    std::expected<void, std::string> verdict = portal::validate_shortcut(shortcut);
    if (verdict) verdict = portal::validate_shortcut(dictation_shortcut);
    // Bound even after a refusal: the refusal usually hits a trigger the desktop itself chose,
    // and leaving both shortcuts unbound until the next start helps no one.
    util::spawn_blocking_detached([app, shortcut, dictation_shortcut]() mutable {
        if (auto bound = portal::bind_portal_shortcuts(app, shortcut, dictation_shortcut); !bound) {
            log::log_line("Raccourci global indisponible : " + bound.error());
        }
    });
    // Reports only the check of the accelerators. The binding may still be running, and its
    // failure goes to the log alone.
    return verdict;
}

// The settings may already hold triggers that the desktop chose and apply_portal_triggers stored,
// so these can differ from what the user typed.
std::expected<void, std::string> register_shortcuts_from_settings(shell::App& app) {
    auto s = settings::load_settings();
    return start_global_shortcuts(app, s.shortcut, s.dictation_shortcut);
}

}  // namespace lumova::os
