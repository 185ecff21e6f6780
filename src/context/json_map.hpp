#pragma once
// A word-to-count map as a JSON object.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace lumova::context {

using WordCounts = std::map<std::string, std::uint32_t>;

// One member per entry (name = word, value = count), in the map's key order.
nlohmann::ordered_json map_to_json(const WordCounts& counts);

}  // namespace lumova::context
