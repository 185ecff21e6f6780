/*
 * Holds the latest self-update status in one process-wide slot, replaced and copied under a mutex
 * so that threads can share it, and turns a status into ordered JSON.
 */
#include "updates/status.hpp"

#include <mutex>

namespace lumova::updates {

namespace {
std::mutex slot_mutex;
std::optional<UpdateStatus> slot;
}  // namespace

nlohmann::ordered_json update_status_json(const UpdateStatus& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = s.version;
    // An unknown percentage is written as null, so the key is present either way.
    j["percent"] = s.percent ? nlohmann::ordered_json(*s.percent) : nlohmann::ordered_json(nullptr);
    j["restarting"] = s.restarting;
    return j;
}

void publish_update_status(std::optional<UpdateStatus> status) {
    std::lock_guard lock(slot_mutex);
    slot = std::move(status);
}

std::optional<UpdateStatus> current_update_status() {
    std::lock_guard lock(slot_mutex);
    return slot;
}

}  // namespace lumova::updates
