#pragma once
// The frequent words of each detected language, all lower case, in the order of DetectedLanguage.
// Words shared by several of the languages (de, la, le, en …) are in no list.
#include <array>
#include <span>
#include <string_view>

namespace lumova::i18n {

// How many listed words the detection's index holds well (at most half its slots).
inline constexpr std::size_t frequent_word_capacity = 512;

std::span<const std::string_view> frequent_words(std::size_t language_index);

}  // namespace lumova::i18n
