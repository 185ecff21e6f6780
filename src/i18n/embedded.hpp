#pragma once
// The documents compiled into the program (generated at build time from data/).
#include <array>
#include <string_view>

namespace lumova::i18n::embedded {

// The JSON translation documents of en, de, es, it, nl, pt and pl, in that order.
extern const std::array<std::string_view, 7> translation_documents;
// The practice letters of fr, en, de, es, it, nl, pt and pl, in that order.
extern const std::array<std::string_view, 8> practice_letters;

}  // namespace lumova::i18n::embedded
