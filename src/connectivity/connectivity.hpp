#pragma once
// The offline flag: whether the cloud service answered its last probe.

namespace lumova::connectivity {

// Read with an atomic load; only the probes write it.
bool is_offline();

}  // namespace lumova::connectivity
