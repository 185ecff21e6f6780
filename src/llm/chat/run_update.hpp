#pragma once
// One message of a request's event channel to the page, tagged by `type` (written first).
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace lumova::llm {

namespace run_update {
struct Engine {
    std::string kind;  // "local" or "remote"
};
struct Notice {
    std::string message;  // empty: the bar shows no notice any more
};
struct Delta {
    std::string text;
};
}  // namespace run_update

using RunUpdate = std::variant<run_update::Engine, run_update::Notice, run_update::Delta>;

nlohmann::ordered_json encode_run_update(const RunUpdate& update);

}  // namespace lumova::llm
