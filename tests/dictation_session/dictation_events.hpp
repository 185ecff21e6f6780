/*
 * Filters a recording sink down to its "lumova-dictation" events, giving their types in order or
 * the first payload of one type; the event name is tested first, since other payloads need not
 * have a "type".
 */
#pragma once
// Reading back the `lumova-dictation` events a test's sink recorded.
#include <optional>
#include <string>
#include <vector>

#include "llm/support.hpp"

namespace lumova::dictation::test_events {

inline std::vector<std::string> types_of(const test::RecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events())
        if (e.event == "lumova-dictation") out.push_back(e.payload["type"].get<std::string>());
    return out;
}

// Returns a copy of the payload, or nullopt when no event matches.
inline std::optional<nlohmann::ordered_json> first_of(const test::RecordingSink& sink,
                                                      const std::string& type) {
    for (const auto& e : sink.events())
        if (e.event == "lumova-dictation" && e.payload["type"] == type) return e.payload;
    return std::nullopt;
}

}  // namespace lumova::dictation::test_events
