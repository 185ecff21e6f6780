#pragma once
// The text a dictation ends with: the segments' texts joined, the spoken layout commands applied,
// then each paragraph rewritten on the engine (formatting pass) and kept only when the rewrite
// kept the dictated words. The prompt and the checks are in dictation/transcription.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation_session/engine_transcription.hpp"
#include "dictation_session/session_hooks.hpp"
#include "settings/settings.hpp"

namespace lumova::dictation {

// The formatting pass: the final text and whether every paragraph was rewritten.
struct Formatted {
    std::string text;
    bool formatted = true;
};
Formatted format_dictation(const std::string& dictated, llm::Engine* engine,
                           const settings::Settings& settings, EngineKind kind,
                           const DictationHooks& hooks);

// The segments' texts as they came, one space between them.
std::string join_segments(const std::vector<std::string>& texts);

// The joined texts with the spoken layout applied, formatted when an engine was chosen and
// there is something to format (else unformatted).
Formatted format_segments(const std::vector<std::string>& texts, llm::Engine* engine,
                          const settings::Settings& settings, std::optional<EngineKind> kind,
                          const DictationHooks& hooks);

std::uint64_t count_words(std::string_view text);

}  // namespace lumova::dictation
