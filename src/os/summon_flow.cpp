#include "os/summon_flow.hpp"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "connectivity/connectivity.hpp"
#include "log/log.hpp"
#include "os/desktop.hpp"
#include "os/hooks.hpp"
#include "os/popup.hpp"
#include "os/screen_probe.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "util/text.hpp"

namespace lumova::os {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto repeat_window = 600ms;
constexpr auto recent_copy = 120s;

struct LastSummon {
    std::mutex mutex;
    std::uint64_t sequence = 0;
    std::optional<Clock::time_point> started_at;
};
LastSummon& last_summon() {
    static LastSummon s;
    return s;
}

std::mutex seams_mutex;
SummonSeams seams;

SummonSeams current_seams() {
    std::lock_guard lock(seams_mutex);
    return seams;
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string_view trim(std::string_view s) {
    auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

void set_summon_seams(SummonSeams s) {
    std::lock_guard lock(seams_mutex);
    seams = std::move(s);
}

std::string summon_log_subject(const SummonInputs& inputs) {
    if (inputs.text) return fmt::format("texte de {} caractères", scalar_count(*inputs.text));
    if (inputs.files > 0)
        return fmt::format("{} fichier(s), {}", inputs.files,
                           inputs.from_clipboard ? "Clipboard" : "Selection");
    return "rien de sélectionné";
}

void run_summon(shell::App& app) {
    const auto s = current_seams();
    auto now = [&] { return s.now ? s.now() : Clock::now(); };
    const auto start = Clock::now();
    std::uint64_t number = 0;
    bool repeat = false;
    {
        auto& last = last_summon();
        std::lock_guard lock(last.mutex);
        const auto trigger = now();
        repeat = last.started_at && trigger - *last.started_at < repeat_window;
        number = ++last.sequence;
        if (repeat)
            last.started_at.reset();
        else
            last.started_at = trigger;
    }
    connectivity::throttle_connectivity_check();
    if (repeat) {
        dismiss_popup(app);
        show_main_window(app);
        return;
    }
    auto probe = probe_display_backend();
    watcher_paused().store(true);
    auto captured = s.capture ? s.capture(app) : capture_selection(app);
    {
        ClipboardStateLock state;
        const auto fingerprint = hash_clipboard();
        if (!state->fingerprint || *state->fingerprint != fingerprint) state->changed_at.reset();
        state->fingerprint = fingerprint;
        watcher_paused().store(false);
    }
    if (probe) read_screen_probe(std::move(*probe));
    {
        auto& last = last_summon();
        std::lock_guard lock(last.mutex);
        if (last.sequence != number) return;  // a newer trigger took over
    }
    const bool onboarded = settings::load_settings().onboarded;
    SummonInputs inputs;
    if (captured && captured->kind == SelectionCapture::Kind::Text) {
        // A file list becomes files once the captured-files store can read them; until then
        // (no reader wired) it counts as nothing, as an unreadable list does.
        const bool blank = trim(captured->text).empty();
        if (!blank && !(onboarded && parse_file_list(captured->text))) {
            inputs.text = std::move(captured->text);
            inputs.html = std::move(captured->html);
        }
    } else if (!captured && onboarded) {
        bool recent = false;
        {
            ClipboardStateLock state;
            recent = state->changed_at && now() - *state->changed_at < recent_copy;
        }
        // Copied files or a picture stand in once the captured-files store reads them; a plain
        // copied text never does.
        (void)recent;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    log::log_line(fmt::format("barre : {} (lue en {} ms)", summon_log_subject(inputs), elapsed));
    const bool nothing = !inputs.text && inputs.files == 0;
    if (nothing && !onboarded) {
        show_guide_step(app, "empty");
        return;
    }
    summon_generation().fetch_add(1);
    const char* entry = inputs.text             ? "selection"
                        : inputs.files == 0     ? "vide"
                        : inputs.from_clipboard ? "presse_papiers"
                                                : "selection";
    call_if(maintenance_hooks().track_bar_opened, app, std::string(entry));
    call_if(document_hooks().set_inputs);
    call_if(engine_hooks().ensure_local_engine, app);
    call_if(assistant_hooks().note_user_activity);
    show_popup(app, PopupMode::Summon);
    SummonPayload payload;
    payload.text = inputs.text;
    payload.html = inputs.html;
    payload.can_insert = true;
    payload.guided = !onboarded;
    (void)emit_summon(app, payload);
}

void testing::reset_last_summon() {
    auto& last = last_summon();
    std::lock_guard lock(last.mutex);
    last.sequence = 0;
    last.started_at.reset();
}

}  // namespace lumova::os
