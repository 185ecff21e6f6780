/*
 * Turns a RunUpdate into the JSON object for the page. The ordered type keeps insertion order,
 * which holds `type` first; an alternative added without its own branch would come out as {}.
 */
#include "llm/chat/run_update.hpp"

namespace lumova::llm {

nlohmann::ordered_json encode_run_update(const RunUpdate& update) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (auto* e = std::get_if<run_update::Engine>(&update)) {
        j["type"] = "engine";
        j["kind"] = e->kind;
    } else if (auto* n = std::get_if<run_update::Notice>(&update)) {
        j["type"] = "notice";
        j["message"] = n->message;
    } else if (auto* d = std::get_if<run_update::Delta>(&update)) {
        j["type"] = "delta";
        j["text"] = d->text;
    }
    return j;
}

}  // namespace lumova::llm
