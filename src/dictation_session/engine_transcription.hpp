#pragma once
// A segment's transcription on the chosen engine: the local server's chat completions, streamed,
// or the cloud's transcription endpoint. What goes on the wire is built by
// dictation/transcription.hpp; this is the transport and the reading of the answers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dictation_session/session_hooks.hpp"
#include "llm/chat/client.hpp"
#include "settings/settings.hpp"

namespace lumova::dictation {

enum class EngineKind { Local, Remote };
std::string engine_kind_name(EngineKind kind);

// The local server's chat endpoint; none while it does not run.
std::optional<llm::ChatEndpoint> local_chat_endpoint(llm::Engine* engine);

struct TranscriptionOutcome {
    enum class Kind { Retry, Failed, Text };
    Kind kind;
    std::string text;  // the message, or the transcript
};

// Emits the `delta` events of segment `index` through the hooks; the cloud request gives up
// after `cloud_limit`.
TranscriptionOutcome transcribe_segment(std::span<const float> samples, std::uint64_t index,
                                        llm::Engine* engine, const settings::Settings& settings,
                                        EngineKind kind, const DictationHooks& hooks,
                                        std::chrono::milliseconds cloud_limit);

}  // namespace lumova::dictation
