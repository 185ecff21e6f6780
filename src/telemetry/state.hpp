#pragma once
// The telemetry record of the installation (key "state" of telemetry.json) and the one lock
// that every read-modify-write of it holds.
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::telemetry {

struct State {
    std::string install;
    std::string installed;    // "%Y-%m-%d"
    std::string last_active;  // `lastActive`
    std::vector<std::uint32_t> used_days;
    std::uint32_t used_count = 0;
    bool activated = false;
    bool account_created = false;
    bool operator==(const State&) const = default;
};

inline constexpr const char* state_file_name = "telemetry.json";
inline constexpr const char* state_key = "state";

// Strict: any wrong type or out-of-range number gives nothing (the caller takes the default).
std::optional<State> parse_state(const nlohmann::ordered_json& value);
nlohmann::ordered_json serialize_state(const State& s);

// Held from the read to the write of every change of the record.
std::mutex& state_lock();

}  // namespace lumova::telemetry
