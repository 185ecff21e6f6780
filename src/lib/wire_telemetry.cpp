#include "lib/wire_telemetry.hpp"

#include <optional>

#include "diagnostics/diagnostics.hpp"
#include "telemetry/install.hpp"
#include "telemetry/record.hpp"

namespace lumova::lib {

void record_error_event(const std::string& area, const std::string& detail) {
    telemetry::record_error_event(
        area, detail, [](const std::string& pair) { trigger_diagnostics(pair, std::string()); });
}

void trigger_diagnostics(const std::string& code, const std::string& detail) {
    if (!telemetry::telemetry_enabled()) return;
    diagnostics::trigger_diagnostics(
        code, detail.empty() ? std::nullopt : std::optional<std::string>(detail));
}

}  // namespace lumova::lib
