#include "lib/wire_telemetry.hpp"

#include <optional>

#include "diagnostics/diagnostics.hpp"
#include "lib/wire_maintenance.hpp"
#include "telemetry/install.hpp"
#include "telemetry/record.hpp"

namespace lumova::lib {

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
