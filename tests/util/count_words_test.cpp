// The word count reads eight ASCII bytes at a time: it must agree with the character-by-character
// split on every mix of ASCII, white space of all kinds, accented letters and invalid bytes, at
// every offset around its eight-byte steps.
#include <gtest/gtest.h>

#include <random>

#include "util/text.hpp"

namespace u = lumova::util;

namespace {

// Pieces a text is made of: each kind of ASCII white space, the Unicode ones the property lists
// (no-break space, next line, en quad, line separator, ideographic space), letters of one to
// four bytes, a lone continuation byte and a byte that never starts a character.
const std::vector<std::string> pieces{" ",
                                      "\t",
                                      "\n",
                                      "\v",
                                      "\f",
                                      "\r",
                                      "\x1f",
                                      "\x08",
                                      "\x0e",
                                      "!",
                                      "a",
                                      "Z",
                                      "~",
                                      "\x7f",
                                      "\xc2\xa0",
                                      "\xc2\x85",
                                      "\xe1\x9a\x80",
                                      "\xe2\x80\x80",
                                      "\xe2\x80\xa8",
                                      "\xe3\x80\x80",
                                      "é",
                                      "à",
                                      "€",
                                      "𝄞",
                                      "\x80",
                                      "\xff",
                                      "\xc3",
                                      "\xe2\x80"};

}  // namespace

TEST(CountWords, AgreesWithTheSplitOnRandomTexts) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Mostly ASCII letters, as in real text, so that whole eight-byte steps happen.
    std::uniform_int_distribution<int> plain(0, 3);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const std::size_t length = round % 70;
        while (text.size() < length) text += plain(random) ? "ab" : pieces[pick(random)];
        EXPECT_EQ(u::count_words(text), u::split_whitespace(text).size()) << text;
    }
}

TEST(CountWords, EveryOffsetOfAWordAcrossTheSteps) {
    const struct {
        const char* space;
        const char* letter;
    } kinds[] = {{" ", "a"}, {"\t", "b"}, {"\r", "é"}, {"\xc2\xa0", "x"}, {"\xe3\x80\x80", "y"}};
    for (const auto& k : kinds) {
        for (std::size_t before = 0; before < 20; ++before) {
            for (std::size_t word = 1; word < 12; ++word) {
                std::string text;
                for (std::size_t i = 0; i < before; ++i) text += k.space;
                for (std::size_t i = 0; i < word; ++i) text += k.letter;
                text += k.space;
                text += "fin";
                EXPECT_EQ(u::count_words(text), 2u) << text;
                EXPECT_EQ(u::count_words(text.substr(0, text.size() - 4)), 1u) << text;
            }
        }
    }
}
