#pragma once
// `installed` of load_telemetry_state(), for every recorded event: the record is read again only
// after it was written.
#include <string>

namespace lumova::telemetry {

std::string installed_date();

}  // namespace lumova::telemetry
