#pragma once
// Reading and writing the telemetry record in telemetry.json of the data directory.
#include <optional>
#include <string>

#include "telemetry/state.hpp"

namespace lumova::telemetry {

// Never fails: the default record when the file, the key or the record cannot be read, or when
// the file repeated a key when first opened.
State load_telemetry_state();
// Failures are ignored (the next write starts from what is then read).
void save_telemetry_state(const State& s);

// The stored identifier when it is a well-formed lower-case version-4 UUID.
std::optional<std::string> valid_install_id();

}  // namespace lumova::telemetry
