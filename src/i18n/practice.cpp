/*
 * Finds a letter by its code's position in supported_codes; the embedded letters must keep that
 * order, French first.
 */
#include "i18n/practice.hpp"

#include "i18n/embedded.hpp"
#include "i18n/language.hpp"

namespace lumova::i18n {

std::string_view practice_letter(std::string_view code) {
    for (std::size_t i = 0; i < supported_codes.size(); ++i)
        if (supported_codes[i] == code) return embedded::practice_letters[i];
    return embedded::practice_letters[0];
}

}  // namespace lumova::i18n
