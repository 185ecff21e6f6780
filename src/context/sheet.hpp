#pragma once
// The company sheet that the site reading writes into context.json (key `sheet`).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::context {

struct Sheet {
    std::string text;                // the summary of the company, used as notes in prompts
    std::uint64_t pages = 0;         // pages the reader used
    std::uint64_t read_at_ms = 0;    // JSON key readAtMs: milliseconds since the Unix epoch
    std::vector<std::string> sites;  // the profile's site addresses that were read
    std::vector<std::string> words;  // vocabulary words of the company, in the reader's order

    bool operator==(const Sheet&) const = default;
};

// Strict reading: an object (unknown keys ignored, missing ones default) or an array of up to
// five values in the order text, pages, readAtMs, sites, words. A wrong type, a negative or
// fractional number, a null, or any other value gives none.
std::optional<Sheet> read_sheet(const nlohmann::ordered_json& value);

// The whole record, its five keys in order.
nlohmann::ordered_json sheet_to_json(const Sheet& sheet);

}  // namespace lumova::context
