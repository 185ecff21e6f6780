#pragma once
// The documents compiled into the program (generated at build time from data/).
#include <array>
#include <string_view>

#include "util/languages.hpp"

namespace lumova::i18n::embedded {

// The JSON translation documents of the languages after French, in the order of
// util::language_codes.
extern const std::array<std::string_view, util::language_codes.size() - 1> translation_documents;
// The practice letters of every language, in the order of util::language_codes.
extern const std::array<std::string_view, util::language_codes.size()> practice_letters;

}  // namespace lumova::i18n::embedded
