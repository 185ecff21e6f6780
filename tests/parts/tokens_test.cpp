/*
 * Pins the token estimate: characters are counted as Unicode scalar values, divided by 3.6,
 * rounded up and held within 32 bits.
 */
#include "parts/tokens.hpp"

#include <gtest/gtest.h>

#include <string>

namespace p = lumova::parts;

TEST(Tokens, CharactersOverThreePointSixRoundedUp) {
    struct Case {
        std::size_t chars;
        std::uint32_t tokens;
    } cases[] = {{0, 0},       {3, 1},          {4, 2},       {3600, 1000},
                 {3601, 1001}, {200000, 55556}, {30000, 8334}};
    for (auto c : cases) EXPECT_EQ(p::tokens(std::string(c.chars, 'a')), c.tokens) << c.chars;
}

TEST(Tokens, CountsScalarValuesNotBytes) {
    EXPECT_EQ(p::count_characters("é€😀a"), 4u);
    // Characters of several bytes across the eight-byte steps, and a tail shorter than a step.
    EXPECT_EQ(p::count_characters("abcdefgé€😀abcdefghé"), 19u);
    EXPECT_EQ(p::count_characters("😀😀😀😀é"), 5u);
    // Six bytes but three characters: 3 / 3.6 rounds up to 1, whereas counting bytes would give 6
    // / 3.6, so 2.
    EXPECT_EQ(p::tokens("ééé"), 1u);
}

TEST(Tokens, ClampsHugeCounts) { EXPECT_EQ(p::tokens_of_characters(~0ull), 4294967295u); }
