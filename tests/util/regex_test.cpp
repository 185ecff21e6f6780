/*
 * Pins down how Regex treats UTF-8 text: character classes, groups, empty matches, replacement,
 * limits and errors. Options are fixed when a pattern is built, and match positions are byte
 * offsets. The constructor yields a ready object, while compile returns a bad pattern as an error
 * value.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <thread>

using lumova::util::Regex;
using lumova::util::RegexOptions;

TEST(Regex, UnicodeClassesByDefault) {
    Regex word(R"(\b\w+\b)");
    auto all = word.find_all("déjà vu, Łódź");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].str(), "déjà");
    EXPECT_EQ(all[2].str(), "Łódź");
}

TEST(Regex, UtfWithoutUcpKeepsAsciiClassesButCaselessUnicode) {
    Regex ascii_word(R"(\w+)", {.ucp = false});
    // Without ucp, é is no word character, so only the t between the two matches.
    EXPECT_EQ(ascii_word.find("été")->str(), "t");
    Regex caseless("märz", {.ucp = false, .caseless = true});
    EXPECT_TRUE(caseless.is_match("3 MÄRZ"));
}

TEST(Regex, NamedGroupsAndUnsetGroups) {
    Regex re(R"((?<day>\d+)(?:\s+(?<month>[a-z]+))?)");
    auto m = re.find("le 12");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->named("day"), "12");
    EXPECT_FALSE(m->named("month").has_value());
    EXPECT_FALSE(m->named("nope").has_value());
    // (?: takes no number, so month is group 2.
    EXPECT_EQ(re.group_index("month"), 2);
}

TEST(Regex, EmptyMatchesStepByCharacter) {
    struct Case {
        const char* pattern;
        const char* subject;
        std::vector<std::pair<size_t, size_t>> spans;
    };
    // In "baaa", a* matches empty at 0, then 1 to 4, with no further empty match at 4. In "éa" the
    // empty pattern steps from 0 to 2, since é takes two bytes.
    const Case cases[] = {
        {"a*", "baaa", {{0, 0}, {1, 4}}},
        {"", "éa", {{0, 0}, {2, 2}, {3, 3}}},
        {"x*", "", {{0, 0}}},
        {"a|", "aba", {{0, 1}, {2, 3}}},
    };
    for (const auto& c : cases) {
        Regex re(c.pattern);
        std::vector<std::pair<size_t, size_t>> got;
        for (auto& m : re.find_all(c.subject)) got.emplace_back(m.start(), m.end());
        EXPECT_EQ(got, c.spans) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, ReplaceAllIsLiteral) {
    Regex re(R"(\s+)");
    // $1 is copied as it stands, not replaced by a group.
    EXPECT_EQ(re.replace_all("a  b\tc", "$1 "), "a$1 b$1 c");
    EXPECT_EQ(Regex("o").replace_first("foo", "0"), "f0o");
    EXPECT_EQ(Regex(",").split("a,,b").size(), 3u);
}

TEST(Regex, MatchLimitCountsAsNoMatch) {
    // Nested repeats can split forty a's in exponentially many ways before the b defeats the $, so
    // the limit ends the search.
    Regex catastrophic("(a+)+$", {.jit = false, .match_limit = 10'000});
    std::string subject(40, 'a');
    subject += 'b';
    EXPECT_FALSE(catastrophic.is_match(subject));
    EXPECT_EQ(catastrophic.count(subject), 0u);
}

TEST(Regex, InvalidUtf8IsNoMatchNotACrash) {
    Regex re("a");
    // The literal is split because \xffa would be read as one hexadecimal escape.
    EXPECT_FALSE(
        re.is_match("\xff"
                    "a"));
    EXPECT_EQ(re.count("\xff"
                       "a"),
              0u);
}

TEST(Regex, BadPatternIsAnError) {
    auto r = Regex::compile("(unclosed");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("regex error"), std::string::npos);
}

TEST(Regex, LookbehindSeesTextBeforeStart) {
    Regex re(R"((?<=x)y)");
    // Starting at 1 does not cut off the text before it: the lookbehind sees x, and \b finds no
    // boundary between a and b.
    EXPECT_TRUE(re.find("xy", 1).has_value());
    EXPECT_TRUE(Regex(R"(\bb)").find("ab", 1) == std::nullopt);
}

TEST(Regex, FullMatchAndDollarEndOnly) {
    Regex re("[0-9]+");
    EXPECT_TRUE(re.full_match("123"));
    EXPECT_FALSE(re.full_match("123a"));
    // By default $ also matches before a final newline.
    EXPECT_TRUE(Regex("a$").is_match("a\n"));
    EXPECT_FALSE(Regex("a$", {.dollar_endonly = true}).is_match("a\n"));
}

TEST(Regex, SharedAcrossThreads) {
    Regex re(R"(\p{L}+)");
    std::vector<std::thread> threads;
    // Eight threads add to this while sharing one Regex; three words per count give 12000.
    std::atomic<int> total{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) total += static_cast<int>(re.count("un deux trois"));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(total.load(), 8 * 500 * 3);
}
