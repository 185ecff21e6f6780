#pragma once
// Small character and number readers shared by the date detection's sources. Positions are byte
// offsets on character boundaries.
#include <cstddef>
#include <optional>
#include <string_view>

#include "util/text.hpp"

namespace lumova::detect {

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The start of the character that ends just before `pos` (pos itself at 0).
inline std::size_t previous_char_start(std::string_view text, std::size_t pos) {
    return pos == 0 ? 0 : util::floor_char_boundary(text, pos - 1);
}

// The character at `pos`, or 0 past the end.
inline char32_t char_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    return util::decode_char(text, pos);
}

// The character that ends just before `pos`, or 0 at the start.
inline char32_t char_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) return 0;
    return char_at(text, previous_char_start(text, pos));
}

inline bool is_letter_or_digit(char32_t c) { return util::is_alphabetic(c) || util::is_numeric(c); }

// A number written with ASCII digits only; the digits of other scripts, which the patterns also
// accept, give none.
inline std::optional<unsigned> ascii_number(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

}  // namespace lumova::detect
