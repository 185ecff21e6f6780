#pragma once
// The telemetry event vocabulary: which events exist, which properties each may carry, the
// properties added to every event, and the queue line of one event.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace lumova::telemetry {

using Json = nlohmann::ordered_json;

// What the common properties are computed from.
struct EventContext {
    std::string installed;         // `installed` of the record, "%Y-%m-%d"
    std::string engine_mode;       // "auto", "local" or "remote"
    util::LocalDateTime today;     // today's local date
    std::int64_t now_seconds = 0;  // for `t`
};

// The queue line of one event, or nothing when it is dropped (unknown name, no installation
// date, a page view without a valid page). An absent name is a page view.
std::optional<std::string> build_event_line(const std::optional<std::string>& name,
                                            const Json& properties, const EventContext& ctx);

// The ISO week "YYYY-Www" of a date.
std::string iso_week(int year, int month, int day);

Json build_one_prop(std::string key, Json value);
Json build_two_props(std::string k1, Json v1, std::string k2, Json v2);

// Whether a pair "etape:code" starts a diagnostics report when recorded as an error.
bool error_starts_report(std::string_view pair);

}  // namespace lumova::telemetry
