#pragma once
// One message of a request's event channel to the page, tagged by `type` (written first).
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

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
// Findings of the closing checks: wrong weekdays of the user's text, contact lines dropped.
struct Checks {
    std::vector<std::string> messages;
    std::vector<std::string> missing;
};
// A date correction as the page shows it: four texts, no date, so this stays util + JSON.
struct Fix {
    std::string from;
    std::string to;
    std::string alternative;
    std::string reason;
};
struct Fixes {
    std::vector<Fix> fixes;
};
struct Progress {
    std::string label;
    float ratio = 0;  // non-finite goes out as null
};
struct Detail {
    std::string text;
};
// The answer shown so far is replaced by `text`.
struct Reset {
    std::string text;
};
struct Done {};
}  // namespace run_update

using RunUpdate = std::variant<run_update::Engine, run_update::Notice, run_update::Delta,
                               run_update::Checks, run_update::Fixes, run_update::Progress,
                               run_update::Detail, run_update::Reset, run_update::Done>;

nlohmann::ordered_json encode_run_update(const RunUpdate& update);
// Compact JSON text; invalid UTF-8 is replaced, never thrown on.
std::string serialize_run_update(const RunUpdate& update);

}  // namespace lumova::llm
