#pragma once
// One chat completion on the chosen engine, with its notices and at most one switch to the other
// engine. Used by the request runner, drafts, the agenda and the document and site readers.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "llm/engine/engine.hpp"
#include "llm/engine/run_chat.hpp"
#include "llm_wire/chat.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"

namespace lumova::routing {

struct SelectedAnswer {
    std::string text;
    bool local = false;  // the engine that produced it
};

// What the step calls outside itself; tests replace them.
struct SelectSeams {
    // One attempt: remote, wait_for_download; as llm::run_chat_on_engine.
    std::function<std::expected<std::string, llm::RunFailure>(
        llm::Engine&, const settings::Settings&, const std::vector<llm::ChatMessage>&,
        const llm::ChatOptions&, bool, bool, const llm::RunSink&)>
        attempt;
    // Starts a connectivity probe once the cloud failed: src/lib gives the program's; unset by
    // default (no probe).
    std::function<void()> start_probe;
    // As check_engine_limits(settings, local_asked, size).
    std::function<int(const settings::Settings&, bool, const RequestSize&)> limits;
};
SelectSeams default_select_seams();

// Blocking: run it on the blocking pool. Switches only after a failure before the engine could be
// used with nothing streamed; a refusal or a broken stream ends it.
std::expected<SelectedAnswer, std::string> select_request_engine(
    const std::vector<llm::ChatMessage>& messages, const llm::RunSink& sink, llm::Engine& engine,
    const settings::Settings& settings, const llm::ChatOptions& options,
    const RequestSize& estimate, bool remote_chosen,
    const SelectSeams& seams = default_select_seams());

}  // namespace lumova::routing
