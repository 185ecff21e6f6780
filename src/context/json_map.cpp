/*
 * Copies word counts into an ordered JSON object; an empty map gives {}, not null.
 */
#include "context/json_map.hpp"

namespace lumova::context {

nlohmann::ordered_json map_to_json(const WordCounts& counts) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [word, count] : counts) out[word] = count;
    return out;
}

}  // namespace lumova::context
