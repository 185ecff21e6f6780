#pragma once
// The state of a running self-update, as the pages ask for it and as `lumova-update` carries it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumova::updates {

struct UpdateStatus {
    std::string version;
    std::optional<std::uint8_t> percent;
    bool restarting = false;
    bool operator==(const UpdateStatus&) const = default;
};

nlohmann::ordered_json update_status_json(const UpdateStatus& s);

// Sets (or, with nothing, empties) the process-wide slot.
void publish_update_status(std::optional<UpdateStatus> status);
std::optional<UpdateStatus> current_update_status();

}  // namespace lumova::updates
