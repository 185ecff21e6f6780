/*
 * Works byte by byte: "+33 6 12" gives "33612", and empty text gives empty.
 */
#include "actions/digits.hpp"

namespace lumova::actions {

std::string keep_digits(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

}  // namespace lumova::actions
