#pragma once
// For callers that need the data folder on every call (telemetry records each event): tells
// whether the variables data_dir() reads changed since the last look, so that paths and stores
// opened for that folder can be kept.
#include <optional>
#include <string>

namespace lumova::util {

class DataDirMemo {
public:
    // True when XDG_DATA_HOME and HOME hold what they held at the last call (false the first
    // time); records the current values. Not thread-safe: the caller holds its own lock.
    bool unchanged();

private:
    bool seen_ = false;
    std::optional<std::string> xdg_, home_;
};

}  // namespace lumova::util
