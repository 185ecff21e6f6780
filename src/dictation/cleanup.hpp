#pragma once
// Clean-up of one transcribed text: echoed prompt instructions, headings, subtitle credits,
// repeated words and letter runs removed, the recited vocabulary dropped, the vocabulary applied.
#include <span>
#include <string>
#include <string_view>

namespace lumova::dictation {

// The cleaned text; empty when nothing usable was said. Pure, safe on any thread.
std::string clean_transcript(std::string_view text, std::span<const std::string> vocabulary);

}  // namespace lumova::dictation
