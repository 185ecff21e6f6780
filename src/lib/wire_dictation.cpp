#include "lib/wire_dictation.hpp"

#include "context/refresh.hpp"
#include "context/vocabulary.hpp"
#include "dictation/session.hpp"
#include "i18n/language.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_maintenance.hpp"
#include "lib/wire_telemetry.hpp"
#include "llm/engine/audio_module.hpp"
#include "llm/engine/supervision.hpp"
#include "os/popup.hpp"
#include "os/screen_probe.hpp"
#include "stats/stats.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

void wire_dictation(shell::App& app) {
    dictation::DictationHooks h;
    h.events = app_event_sink(app);
    h.engine = [app] { return app.state<llm::Engine>(); };
    h.show_popup = [app]() mutable { os::show_popup(app, os::PopupMode::Dictation); };
    h.raise_popup_if_visible = [app]() mutable { os::raise_popup_if_visible(app); };
    h.record_error_event = [app](const std::string& area, const std::string& detail) {
        record_error_event(app, area, detail);
    };
    h.note_user_activity = [] { context::note_user_activity(); };
    h.account_refresh_debounced = [app] {
        if (auto engine = app.state<llm::Engine>())
            if (engine->host.account_refresh_debounced) engine->host.account_refresh_debounced();
    };
    h.ensure_local_engine = [app] {
        if (auto engine = app.state<llm::Engine>()) llm::ensure_local_engine(*engine);
    };
    auto events = h.events;
    h.ensure_audio_module = [app, events] {
        auto engine = app.state<llm::Engine>();
        if (!engine) return false;
        llm::ModuleSink sink;
        sink.notice = [events](std::string m) {
            dictation::emit_dictation_event(*events, dictation::event::Notice{std::move(m)});
        };
        sink.error = [events](std::string m) {
            dictation::emit_dictation_event(*events, dictation::event::Error{std::move(m)});
        };
        return llm::ensure_audio_module(*engine, sink);
    };
    h.vocabulary = [] { return context::current_vocabulary(); };
    h.ui_language = [] { return std::string(i18n::ui_language()); };
    // Under Wayland the bar's monitor comes from a short-lived probe copy of the program.
    h.probe_screen = [] {
        if (auto child = os::probe_display_backend()) os::read_screen_probe(std::move(*child));
    };
    // Usage and telemetry of a dictation.
    h.close_pending_action = [](const std::string& outcome) {
        telemetry::close_pending_action(outcome);
    };
    h.close_pending_dictation = [] { telemetry::close_pending_dictation(); };
    h.telemetry_entry_point = [](const std::string& entry) { telemetry::set_bar_entry(entry); };
    h.record_usage = [app](std::uint64_t words, const std::string& engine) mutable {
        stats::record_usage(app, stats::Dictated{words}, engine != "local");
    };
    h.finish_dictation_tracking = [tracking = tracking_hooks(app)](
                                      const std::string& engine, bool hold, std::uint64_t seconds,
                                      std::uint64_t latency_ms, std::uint64_t words,
                                      const std::optional<std::string>& outcome) {
        telemetry::finish_dictation_tracking(tracking, engine, hold, seconds,
                                             std::chrono::milliseconds(latency_ms), words, outcome);
    };
    dictation::set_dictation_hooks(std::move(h));
}

}  // namespace lumova::lib
