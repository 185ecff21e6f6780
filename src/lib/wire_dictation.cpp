/*
 * Fills the table of hooks through which a dictation reaches the bar, the engine, the vocabulary,
 * telemetry and the usage figures. Hooks that need the App mostly go through with_app, which locks
 * the shell for one call; the others call free functions or carry their own weak link. The Engine
 * is looked up at each use, so the hooks can be built before it is registered.
 */
#include "lib/wire_dictation.hpp"

#include "context/refresh.hpp"
#include "context/vocabulary.hpp"
#include "i18n/language.hpp"
#include "lib/wire_connectivity.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_maintenance.hpp"
#include "lib/wire_telemetry.hpp"
#include "llm/engine/audio_module.hpp"
#include "llm/engine/supervision.hpp"
#include "os/popup.hpp"
#include "os/screen_probe.hpp"
#include "stats/stats.hpp"
#include "telemetry/install.hpp"
#include "telemetry/record.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

namespace {

// The Dictation lives in the shell's own state: its hooks hold the shell weakly.
template <class F>
auto with_app(std::weak_ptr<shell::AppImpl> weak, F f) {
    // The generic call operator lets this one wrapper serve hooks with different parameters.
    return [weak = std::move(weak), f = std::move(f)](auto&&... args) {
        // The lock keeps the shell alive until f has returned, even if its last other owner lets
        // go meanwhile.
        if (auto impl = weak.lock()) {
            shell::App app(impl);
            return f(app, std::forward<decltype(args)>(args)...);
        }
        // With the shell gone the caller gets an empty value of f's own return type: a null
        // pointer from the engine hook, false from ensure_audio_module, nothing from a void hook.
        // decltype only names the type, so f is not run here.
        return decltype(f(std::declval<shell::App&>(), args...))();
    };
}

}  // namespace

dictation::DictationHooks dictation_hooks(const shell::App& app) {
    const std::weak_ptr<shell::AppImpl> weak = app.impl();
    dictation::DictationHooks h;
    h.events = app_event_sink(app);
    h.engine = with_app(weak, [](shell::App& a) { return a.state<llm::Engine>(); });
    h.show_popup =
        with_app(weak, [](shell::App& a) { os::show_popup(a, os::PopupMode::Dictation); });
    h.raise_popup_if_visible = with_app(weak, [](shell::App& a) { os::raise_popup_if_visible(a); });
    h.record_error_event =
        with_app(weak, [](shell::App& a, const std::string& area, const std::string& detail) {
            record_error_event(a, area, detail);
        });
    h.note_user_activity = [] { context::note_user_activity(); };
    h.account_refresh_debounced = with_app(weak, [](shell::App& a) {
        // Two guards, for no Engine and for an empty host hook, since calling an empty
        // std::function throws. engine_host fills this hook with at least a no-op, but an Engine
        // can be built over another host.
        if (auto engine = a.state<llm::Engine>())
            if (engine->host.account_refresh_debounced) engine->host.account_refresh_debounced();
    });
    h.offline = offline_check(app);
    h.start_connectivity_probe = connectivity_probe(app);
    h.ensure_local_engine = with_app(weak, [](shell::App& a) {
        if (auto engine = a.state<llm::Engine>()) llm::ensure_local_engine(*engine);
    });
    // A copy of the shared sink for the lambdas below. The notice and error callbacks each take
    // their own share, so they stay valid if kept after the call.
    auto events = h.events;
    h.ensure_audio_module = with_app(weak, [events](shell::App& a) {
        auto engine = a.state<llm::Engine>();
        // The same answer as with_app gives when the shell is gone.
        if (!engine) return false;
        llm::ModuleSink sink;
        sink.notice = [events](std::string m) {
            dictation::emit_dictation_event(*events, dictation::event::Notice{std::move(m)});
        };
        sink.error = [events](std::string m) {
            dictation::emit_dictation_event(*events, dictation::event::Error{std::move(m)});
        };
        return llm::ensure_audio_module(*engine, sink);
    });
    h.vocabulary = [] { return context::current_vocabulary(); };
    h.ui_language = [] { return std::string(i18n::ui_language()); };
    // Under Wayland the bar's monitor comes from a short-lived probe copy of the program.
    h.probe_screen = [] {
        // With no child there is nothing to read; otherwise the child is moved into the reader.
        if (auto child = os::probe_display_backend()) os::read_screen_probe(std::move(*child));
    };
    // Usage and telemetry of a dictation.
    h.close_pending_action = [](const std::string& outcome) {
        telemetry::close_pending_action(outcome);
    };
    h.close_pending_dictation = [] { telemetry::close_pending_dictation(); };
    h.telemetry_entry_point = [](const std::string& entry) { telemetry::set_bar_entry(entry); };
    h.record_usage =
        with_app(weak, [](shell::App& a, std::uint64_t words, const std::string& engine) {
            // Just the exact name "local" gives false as the last argument; other names, an empty
            // one included, give true.
            stats::record_usage(a, stats::Dictated{words}, engine != "local");
        });
    // tracking is built once and captured by value. Its report hook holds the App weakly by
    // itself, so with_app is not needed, and a dictation that ends after the shell has gone still
    // reaches telemetry.
    h.finish_dictation_tracking = [tracking = tracking_hooks(app)](
                                      const std::string& engine, bool hold, std::uint64_t seconds,
                                      std::uint64_t latency_ms, std::uint64_t words,
                                      const std::optional<std::string>& outcome) {
        // The latency is a plain count up to here: 850 becomes a duration of 850 ms, while seconds
        // goes on as a number.
        telemetry::finish_dictation_tracking(tracking, engine, hold, seconds,
                                             std::chrono::milliseconds(latency_ms), words, outcome);
    };
    return h;
}

}  // namespace lumova::lib
