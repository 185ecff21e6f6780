#pragma once
// An agenda proposal as the bar shows it and hands it back: the model's title, place and notes,
// the start and end as local wall-clock times, the two calendar links, a summary and warnings.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumova::agenda {

struct Event {
    std::string title;
    std::string location;
    std::string notes;
    std::string start;  // "YYYY-MM-DDTHH:MM:SS"
    std::string end;
    std::string google_url;
    std::string outlook_url;
    std::string text;
    std::vector<std::string> checks;
    bool operator==(const Event&) const = default;
};

// All nine keys required, in any order (or an array of the nine values in order).
std::expected<Event, std::string> read_event(const nlohmann::json& v);
std::expected<Event, std::string> read_event(const nlohmann::ordered_json& v);
nlohmann::ordered_json event_to_json(const Event& event);

}  // namespace lumova::agenda
