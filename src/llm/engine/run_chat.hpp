#pragma once
// One chat on the chosen engine: tells the page which engine works, waits for the local engine
// with notices, streams the answer and feeds the speed record afterwards.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "llm/chat/client.hpp"
#include "llm/engine/engine.hpp"
#include "llm_wire/chat.hpp"
#include "llm_wire/run_update.hpp"
#include "settings/settings.hpp"

namespace lumova::llm {

struct RunFailure {
    ChatFailure failure;
    bool streamed = false;  // a delta had reached the page
};

using RunSink = std::function<void(RunUpdate)>;

// Blocking. `cancelled` drops the run (its local stream is closed within 100 ms).
std::expected<std::string, RunFailure> run_chat_on_engine(
    Engine& engine, const settings::Settings& settings, const std::vector<ChatMessage>& messages,
    const ChatOptions& options, bool remote, bool wait_for_download, const RunSink& on_event,
    const AbortPredicate& cancelled = {});

// The speed sample of a local reply's figures, when either threshold is met.
std::optional<settings::SpeedSample> sample_of_timings(const Timings& t, std::uint64_t at_ms);

}  // namespace lumova::llm
