#pragma once
// Spoken layout commands ("point à la ligne", …) and the small word helpers of the dictation text.
#include <string>
#include <string_view>
#include <vector>

namespace lumova::dictation {

// Turns the spoken layout commands into line breaks and repairs the punctuation around them.
std::string apply_spoken_format(std::string_view text);

// One line trimmed, stripped of its leading "." and "," run, then trimmed at the start again.
std::string tidy_line(std::string_view line);

// The text cut at every non-alphanumeric character, empty pieces dropped, each piece lower-cased.
std::vector<std::string> lowercase_words(std::string_view text);

// The text without its leading and trailing non-alphanumeric characters (a part of the input).
std::string_view trim_non_alphanumeric(std::string_view text);

}  // namespace lumova::dictation
