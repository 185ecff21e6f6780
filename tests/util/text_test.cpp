#include "util/text.hpp"

#include <gtest/gtest.h>

namespace u = lumova::util;

TEST(Text, FullLowerCaseInRootLocale) {
    EXPECT_EQ(u::to_lower("ÉCOLE"), "école");
    // Full mapping: the dotted capital I becomes i + combining dot, longer in bytes.
    EXPECT_EQ(u::to_lower("İ"), "i\u0307");
    EXPECT_EQ(u::to_upper("straße"), "STRASSE");
    // Root locale, never Turkish rules, whatever the process locale says.
    EXPECT_EQ(u::to_lower("I"), "i");
}

TEST(Text, Properties) {
    EXPECT_TRUE(u::is_white_space(U'\u00A0'));
    EXPECT_TRUE(u::is_white_space(U'\u2028'));
    EXPECT_FALSE(u::is_white_space(U'\u200B'));
    EXPECT_TRUE(u::is_alphabetic(U'ł'));
    EXPECT_TRUE(u::is_numeric(U'½'));
    EXPECT_TRUE(u::is_numeric(U'٣'));
    EXPECT_FALSE(u::is_alphanumeric(U'-'));
    EXPECT_TRUE(u::is_uppercase(U'Ś'));
}

TEST(Text, LossyDecodingOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"\xe2\x82"
         "A",
         "\uFFFD"
         "A"},                                   // truncated three-byte sequence: one mark
        {"\xf0\x9f\x98", "\uFFFD"},              // truncated at the end
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte on its own
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
        {"\xef\xbf\xbd", "\uFFFD"},              // a real replacement character stays one
        // Past a run of ASCII longer than a word, at and across an eight-byte boundary.
        {"abcdefgh\xff", "abcdefgh\uFFFD"},
        {"abcdefg\xe2\x82"
         "Aijklmnop",
         "abcdefg\uFFFD"
         "Aijklmnop"},
        {"abcdefghijklmno\xc3\xa9", "abcdefghijklmno\u00E9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::decode_utf8_lossy(c.in), c.out);
        EXPECT_EQ(u::is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Text, ScalarsAndTrim) {
    EXPECT_EQ(u::scalar_count("été"), 3u);
    EXPECT_EQ(u::take_scalars("été!", 2), "ét");
    EXPECT_EQ(u::trim("\u00A0 texte\u3000\n"), "texte");
    auto words = u::split_whitespace("  un\u00A0deux\ttrois ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "deux");
    EXPECT_TRUE(u::is_blank(" \u2003"));
}

TEST(Text, FoldAccentsOnlyFrenchAccents) {
    EXPECT_EQ(u::fold_accents("Ça Dépend Où, Noël"), "ca depend ou, noel");
    EXPECT_EQ(u::fold_accents("àâäçèéêëîïôöùûü"), "aaaceeeeiioouuu");
    // Other accented letters stay.
    EXPECT_EQ(u::fold_accents("ÁÑÃ"), "áñã");
}

TEST(Text, Normalisation) {
    EXPECT_EQ(u::nfc("e\u0301"), "é");
    EXPECT_EQ(u::nfd("é"), "e\u0301");
}

TEST(Text, WordsAreSeparatedByUnicodeWhiteSpaceOnly) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},
        {" \t\n\v\f\r ", 0},
        {"un deux\ttrois\nquatre\vcinq\fsix\rsept", 7},
        {"a\x1c"
         "b\x1f"
         "c",
         1},  // the file separators are no white space
        {"a\xc2\xa0"
         "b\xe2\x80\xa8"
         "c",
         3},  // no-break space, line separator
        {"a\xc2\x85"
         "b",
         2},  // next line
        {"été  à\xe3\x80\x80"
         "Paris",
         3},             // ideographic space
        {"a\xff b", 2},  // an invalid byte is a character of its word
    };
    for (auto [text, words] : cases) EXPECT_EQ(u::count_words(text), words) << text;
}
