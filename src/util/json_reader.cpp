/*
 * Builds the English failure texts that the typed JSON readers return as their error. A reader
 * first turns the value it met into a phrase with a `describe_` function, then passes that phrase
 * and its expectation to one of the message builders. The functions share no state and insert
 * their arguments as given, except `describe_string`, which escapes its text.
 */
#include "util/json_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace lumova::util::json_read {

std::string invalid_type(std::string_view met, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", met, expected);
}

// For the right JSON type with an unusable value: `as_unsigned` reading 300 as "u8" gives "invalid
// value: integer `300`, expected u8".
std::string invalid_value(std::string_view met, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", met, expected);
}

// `length` need not be the array's size: `as_record` passes the index of the first required field
// that the array doesn't reach.
std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// An empty list gives "one of " with nothing after it.
std::string one_of(std::span<const std::string_view> names) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(names));
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

std::string describe_string(std::string_view text) {
    // Quoted with the escapes a reader needs to see where the text starts and ends.
    std::string out = "string \"";
    // The 9 counts `string "` (8 characters) and the closing quote; escapes may still grow the
    // buffer.
    out.reserve(text.size() + 9);
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}",
                                       static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

std::string describe_float(double value) {
    // Shortest text that reads back as the same double, in plain decimal form, always with a
    // fraction part so that 1.0 never looks like an integer.
    std::string number;
    // Non-finite values are handled apart, or the ".0" step below would produce "inf.0".
    if (std::isnan(value)) {
        number = "NaN";
    } else if (std::isinf(value)) {
        number = value < 0 ? "-inf" : "inf";
    } else {
        // Fixed notation writes out every zero: the largest double takes 309 digits, the tiniest
        // ones some 325 characters, so 400 holds any value.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        number.assign(buf, r.ptr);
        if (number.find('.') == std::string::npos) number += ".0";
    }
    return fmt::format("floating point `{}`", number);
}

std::string describe_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

}  // namespace lumova::util::json_read
