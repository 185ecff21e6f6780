/*
 * Feeds raw bytes with and without a byte order mark to decode_text_file and compares the result
 * with the expected UTF-8, damaged input and NULs included.
 */
#include "extract/text_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumova::extract {
namespace {

// UTF-16 code units written in the given byte order, after that order's mark.
std::string utf16(const std::u16string& units, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : units) {
        const char low = char(u & 0xFF), high = char(u >> 8);
        // The braces build a string of exactly two chars, so a zero half is kept: é (0x00E9) gives
        // E9 00 in little endian.
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

TEST(TextFile, DecodedByItsMark) {
    // 😀 takes two units, D83D DE00, so the UTF-16 rows also check that a surrogate pair becomes
    // one character.
    const std::u16string table = u"Prénom;Nom\r\nÉlodie;Dupont 😀\r\n";
    const std::string want = "Prénom;Nom\r\nÉlodie;Dupont 😀\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    };
    // Inputs holding NULs give their length, since a bare literal would stop at the first one.
    const std::vector<Case> cases = {
        {"UTF-16 little endian", utf16(table, true), want},
        {"UTF-16 big endian", utf16(table, false), want},
        {"a lone surrogate and an odd last byte", utf16(u"a\xD800z", true) + "x", "a\uFFFDz\uFFFD"},
        {"UTF-8 and its mark", "\xEF\xBB\xBF" + want, want},
        {"UTF-8 without a mark", want, want},
        {"a Latin-1 byte", "caf\xE9", "caf\uFFFD"},
        {"NUL bytes", std::string(4096, '\0'), ""},
        {"NULs among letters", std::string("a\0b\0", 4), "ab"},
        {"UTF-16 NULs", utf16(std::u16string(8, u'\0'), true), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_text_file(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace lumova::extract
