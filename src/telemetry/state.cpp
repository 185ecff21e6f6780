/*
 * Converts the telemetry record between its struct and JSON, and owns the lock for changing it.
 * Parsing gives a whole record or nothing, so a caller does not see one that is half filled.
 */
#include "telemetry/state.hpp"

#include <limits>

namespace lumova::telemetry {

namespace {

bool read_u32(const nlohmann::ordered_json& v, std::uint32_t& out) {
    // Non-negative integers may be held as signed or unsigned depending on how the value was made,
    // so both are accepted.
    if (!v.is_number_unsigned()) {
        if (!v.is_number_integer()) return false;  // fractional or text
        if (v.get<std::int64_t>() < 0) return false;
    }
    auto n = v.get<std::uint64_t>();
    // 4294967295 passes and 4294967296 is refused rather than wrapped to 0.
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

}  // namespace

std::optional<State> parse_state(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    State s;
    // Missing keys keep their defaults and unknown keys are skipped; a known key of the wrong type
    // rejects the record.
    for (const auto& [key, v] : value.items()) {
        if (key == "install" || key == "installed" || key == "lastActive") {
            if (!v.is_string()) return std::nullopt;
            std::string& dst = key == "install"     ? s.install
                               : key == "installed" ? s.installed
                                                    : s.last_active;
            dst = v.get<std::string>();
        } else if (key == "usedDays") {
            if (!v.is_array()) return std::nullopt;
            for (const auto& d : v) {
                std::uint32_t n = 0;
                if (!read_u32(d, n)) return std::nullopt;
                s.used_days.push_back(n);
            }
        } else if (key == "usedCount") {
            if (!read_u32(v, s.used_count)) return std::nullopt;
        } else if (key == "activated" || key == "accountCreated") {
            if (!v.is_boolean()) return std::nullopt;
            (key == "activated" ? s.activated : s.account_created) = v.get<bool>();
        }
    }
    return s;
}

// Writes every field, defaults included, under the keys parse_state() reads.
nlohmann::ordered_json serialize_state(const State& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["install"] = s.install;
    j["installed"] = s.installed;
    j["lastActive"] = s.last_active;
    j["usedDays"] = s.used_days;
    j["usedCount"] = s.used_count;
    j["activated"] = s.activated;
    j["accountCreated"] = s.account_created;
    return j;
}

std::mutex& state_lock() {
    // Created on first use, so it is ready whatever the order of static initialisation. It is not
    // recursive.
    static std::mutex m;
    return m;
}

}  // namespace lumova::telemetry
