#pragma once
// The comparison forms of the table words, computed once per process: every lookup compares a
// normalised word of a text with these.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumova::detect {

struct NormalizedWords {
    std::array<std::string, 7> weekdays;
    std::vector<std::pair<std::string, int>> weekday_forms;
    std::array<std::string, 12> months;
    std::array<std::string, 12> month_abbreviations;  // trailing dots removed first
    std::vector<std::string> relative_words;          // parallel to relative_days
    std::vector<std::string> number_words;            // parallel to number_words
    std::vector<std::string> day_part_words;          // parallel to day_part_words
};

// Unknown codes give the French forms, as language_words does.
const NormalizedWords& normalized_words(std::string_view code);

// One of the eight codes as a static text; unknown codes give "fr".
std::string_view language_code_of(std::string_view code);

// The text without its trailing full stops.
std::string_view strip_trailing_dots(std::string_view text);

}  // namespace lumova::detect
