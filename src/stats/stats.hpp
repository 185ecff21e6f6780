#pragma once
// The local count of what the assistant did for the user (stats.json) and the toast of a
// milestone of time saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "shell/app.hpp"
#include "util/page_names.hpp"

namespace lumova::stats {

using Json = nlohmann::ordered_json;

inline constexpr const char* stats_file_name = "stats.json";
inline constexpr std::uint64_t kept_days = 60;

struct Day {
    std::map<std::string, std::uint32_t> texts;
    std::uint32_t dictations = 0;
    std::uint32_t local = 0;
    std::uint32_t cloud = 0;
    double seconds_saved = 0;
    bool operator==(const Day&) const = default;
};

struct Lifetime {
    std::uint32_t count = 0;
    std::uint32_t texts = 0;
    std::uint32_t dictations = 0;
    double seconds_saved = 0;
    std::uint32_t first_day = 0;
    bool operator==(const Lifetime&) const = default;
};

struct Written {
    std::string skill;
    std::uint64_t words = 0;
};
struct Reworked {
    std::string skill;
    std::uint64_t words = 0;
};
struct Dictated {
    std::uint64_t words = 0;
};
using UsageRecord = std::variant<Written, Reworked, Dictated>;

struct UsageSummary {
    std::uint32_t hours = 0;
    std::optional<std::uint32_t> next_hours;
    std::int64_t since_ms = 0;
    bool operator==(const UsageSummary&) const = default;
};
Json summary_json(const UsageSummary& s);

// The object form, or the array of its five values; a whole `secondsSaved` is accepted.
std::expected<Lifetime, std::string> read_lifetime(const Json& value);
std::expected<Day, std::string> read_day(const Json& value);
Json day_json(const Day& d);
Json lifetime_json(const Lifetime& l);

// The largest milestone M (hours) with before < M x 3600 <= after.
std::optional<UsageSummary> passed_milestone(double before, double after, std::uint32_t first_day);

// Records one use; `cloud`: the cloud served it. Never fails; sends nothing over the network.
void record_usage(shell::App& app, const UsageRecord& use, bool cloud);
// Shows the pending milestone, if any, and forgets it.
void show_milestone_toast(shell::App& app);
// `firstDay` of the stored lifetime, when any use was recorded.
std::optional<std::int64_t> first_day();

// The milestone waiting for the bar to be dismissed (tests).
std::optional<UsageSummary> pending_milestone();

// How the recording reaches the windows; tests replace them.
struct StatsSeams {
    std::function<void(shell::App&)> stats_changed = [](shell::App& app) {
        app.emit_to(util::names::main_window, util::names::stats_changed, nullptr);
    };
    std::function<void(shell::App&, const UsageSummary&)> show_toast;  // default: the bar's toast
    std::function<std::int64_t()> now_seconds;                         // default: the system clock
};
void set_stats_seams(StatsSeams seams);

std::filesystem::path stats_path();

}  // namespace lumova::stats
