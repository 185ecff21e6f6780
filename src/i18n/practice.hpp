#pragma once
// The practice letter: a short business letter carrying deliberate mistakes for the user to
// correct, one per language. The French letter is also the key of its translations.
#include <string_view>

namespace lumova::i18n {

// The letter of one of the eight codes; the French letter for any other text.
std::string_view practice_letter(std::string_view code);

}  // namespace lumova::i18n
