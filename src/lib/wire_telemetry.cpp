/*
 * Gathers from the running App what a diagnostics report needs, and turns error events into
 * reports. wire_app stores the result of report_sources on the App, and trigger_diagnostics reads
 * it back through managed_report_sources. An error event goes to telemetry with a callback; the
 * pair handed to that callback becomes the code of a report without detail.
 */
#include "lib/wire_telemetry.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "dictation/audio.hpp"
#include "llm/engine/engine.hpp"
#include "telemetry/install.hpp"
#include "telemetry/record.hpp"

namespace lumova::lib {

diagnostics::ReportSources report_sources(const shell::App& app) {
    diagnostics::ReportSources src;
    src.version = app.context().package.version;
    src.microphones = [] {
        std::vector<std::string> names;
        for (auto& m : dictation::query_microphones()) names.push_back(m.name);
        return names;
    };
    // The local server's key of this run, masked wherever a log or detail holds it. Held
    // weakly: the sources are the App's own state.
    src.extra_secrets =
        [weak = std::weak_ptr<shell::AppImpl>(app.impl())]() -> std::vector<std::string> {
        // The list is empty when the App is gone, when it has no engine yet, or when no server
        // process runs. The process test and the copy of the key share one hold of process_mutex,
        // so both concern the same process.
        auto impl = weak.lock();
        if (!impl) return {};
        auto e = shell::App(impl).state<llm::Engine>();
        if (!e) return {};
        std::lock_guard lock(e->process_mutex);
        if (!e->process) return {};
        return {e->process->api_key};
    };
    return src;
}

diagnostics::ReportSources managed_report_sources(const shell::App& app) {
    return *app.state_or_empty<diagnostics::ReportSources>();
}

void record_error_event(const shell::App& app, const std::string& area, const std::string& detail) {
    telemetry::record_error_event(area, detail, [app](const std::string& pair) {
        trigger_diagnostics(app, pair, std::string());
    });
}

void trigger_diagnostics(const shell::App& app, const std::string& code,
                         const std::string& detail) {
    if (!telemetry::telemetry_enabled()) return;
    diagnostics::trigger_diagnostics(
        managed_report_sources(app), code,
        detail.empty() ? std::nullopt : std::optional<std::string>(detail));
}

}  // namespace lumova::lib
