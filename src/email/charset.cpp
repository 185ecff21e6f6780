/*
 * Chooses how to read mail bytes from both the declared label and the bytes themselves, since
 * labels can be absent, unknown or wrong. Each path ends in a fallback that gives some text, so
 * callers have no failure to handle.
 */
#include "email/charset.hpp"

#include <algorithm>
#include <optional>

#include "util/charset.hpp"
#include "util/text.hpp"

namespace lumova::email {
namespace {

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) util::append_utf8(out, char32_t(b));
    return out;
}

bool has_non_ascii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

bool is_latin_family(std::string_view lower) {
    return lower.find("8859") != std::string_view::npos ||
           lower.find("1252") != std::string_view::npos ||
           lower.find("latin") != std::string_view::npos;
}

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view label) {
    const std::string lower = util::ascii_lower(util::trim(label));
    if (lower.empty()) return util::is_valid_utf8(bytes) ? std::string(bytes) : latin1(bytes);

    const auto table = util::CharsetTable::open(lower);
    if (table && table->is_utf8()) return util::decode_utf8_lossy(bytes);
    // This comes before the UTF-8 guess, so a Latin label is believed: the bytes C3 A9 give "Ã©"
    // under "iso-8859-1" but "é" under "koi8-r".
    if (is_latin_family(lower)) {
        if (table)
            if (auto text = table->to_utf8(bytes)) return *std::move(text);
        return latin1(bytes);
    }
    // Pure ASCII bytes are left to the table because some charsets, such as ISO-2022-JP, write
    // other scripts with ASCII bytes.
    if (has_non_ascii(bytes) && util::is_valid_utf8(bytes)) return std::string(bytes);
    if (table)
        if (auto text = table->to_utf8(bytes)) return *std::move(text);
    return util::decode_utf8_lossy(bytes);
}

}  // namespace lumova::email
