/*
 * Checks the skill file parser on small texts written inline, from rejected input to a full set of
 * keys. Two outcomes are kept apart: a broken frame, or a missing name or title, makes
 * parse_skill_file return nothing, while a bad value for another key leaves the skill valid with
 * that field at its default. Most cases go through definition, which supplies a correct frame, so
 * that only the line under test varies. The helpers front_matter_value, split_list_value,
 * has_profile and clone_skill are also called directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skills/skill.hpp"

namespace lumova::skills {
namespace {

// Each line in front must end with a line feed, otherwise the closing hyphens would stick to the
// last value and the frame would not close. The given lines come after name and title, and since
// the first line of a key wins, they cannot override those two.
std::string definition(std::string front, std::string body = "Corps.") {
    return "---\nname: test\ntitle: Test\n" + front + "---\n" + body;
}

TEST(ParseSkillFile, RejectsTextsThatAreNotDefinitions) {
    struct Case {
        const char* why;
        std::string text;
    };
    // The text must open with exactly three hyphens and a line feed: a blank line, spaces, a
    // byte-order mark or a carriage return there is enough to reject it. The closing line needs
    // its line feed too. "name:a" lacks the space after the colon, so the line is ignored and the
    // definition counts as having no name.
    const Case cases[] = {
        {"space after the hyphens", "--- \nname: a\ntitle: A\n---\nx"},
        {"leading blank line", "\n---\nname: a\ntitle: A\n---\nx"},
        {"leading spaces", "  ---\nname: a\ntitle: A\n---\nx"},
        {"byte-order mark", "\xEF\xBB\xBF---\nname: a\ntitle: A\n---\nx"},
        {"no closing line", "---\nname: a\ntitle: A\n"},
        {"closing line without its line feed", "---\nname: a\ntitle: A\n---"},
        {"carriage returns", "---\r\nname: a\r\ntitle: A\r\n---\r\nx"},
        {"no name", "---\ntitle: A\n---\nx"},
        {"no title", "---\nname: a\n---\nx"},
        {"name without the space", "---\nname:a\ntitle: A\n---\nx"},
        {"empty text", ""},
    };
    for (const Case& c : cases) EXPECT_FALSE(parse_skill_file(c.text)) << c.why;
}

TEST(ParseSkillFile, ReadsAMinimalDefinition) {
    auto skill = parse_skill_file("---\nname: a\ntitle: A\n---\n  Corps  \n");
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->name, "a");
    EXPECT_EQ(skill->title, "A");
    // The description is a plain string, so a missing one reads as empty. The question below is an
    // optional, where missing and empty are different.
    EXPECT_EQ(skill->description, "");
    EXPECT_FALSE(skill->needs_text);
    EXPECT_FALSE(skill->ask);
    EXPECT_TRUE(skill->choices.empty());
    EXPECT_FALSE(skill->choices_shown);
    // White space around the body is trimmed, at both ends.
    EXPECT_EQ(skill->prompt, "Corps");
    EXPECT_FALSE(skill->local_prompt);
    EXPECT_FALSE(skill->temperature);
    EXPECT_FALSE(skill->local_temperature);
    EXPECT_FALSE(skill->local_max_words);
    EXPECT_FALSE(skill->local_score);
}

TEST(ParseSkillFile, CarriageReturnsInsideTheFrontMatterAreDropped) {
    // Only the key lines end in a carriage return here; the hyphen lines are bare, which is what
    // separates this from the rejected "carriage returns" case above.
    auto skill = parse_skill_file("---\nname: a\r\ntitle: A\r\n---\nx");
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->name, "a");
    EXPECT_EQ(skill->title, "A");
}

TEST(ParseSkillFile, FlagsAreTrueOnlyForTheirExactValue) {
    struct Case {
        std::string line;
        bool expected;
    };
    // The key must start its line, be spelled in the same case and be followed at once by a colon
    // and a space. The value is trimmed before it is compared, so "true  " counts, while "True"
    // and "yes" do not.
    const Case cases[] = {
        {"show_diff: true\n", true},   {"show_diff: True\n", false},  {"show_diff: \n", false},
        {"show_diff: yes\n", false},   {"show_diff: true  \n", true}, {"show_diff:true\n", false},
        {" show_diff: true\n", false}, {"show_diff : true\n", false}, {"Show_diff: true\n", false},
    };
    for (const Case& c : cases) {
        auto skill = parse_skill_file(definition(c.line));
        // A flag that is not understood does not reject the definition; it just stays false.
        ASSERT_TRUE(skill) << c.line;
        EXPECT_EQ(skill->show_diff, c.expected) << c.line;
    }
    // Three fields are switched on by a word of their own instead of "true": selection for
    // needs_text, new for new_text and user for user_language.
    auto words = parse_skill_file(
        definition("input: selection\noutput: new\nlanguage: user\nremember_choice: true\n"
                   "prefer_remote: true\ndetect_register: true\ncheck_dates: true\n"
                   "local_thinking: true\n"));
    ASSERT_TRUE(words);
    EXPECT_TRUE(words->needs_text);
    EXPECT_TRUE(words->new_text);
    EXPECT_TRUE(words->user_language);
    EXPECT_TRUE(words->remember_choice);
    EXPECT_TRUE(words->prefer_remote);
    EXPECT_TRUE(words->detect_register);
    EXPECT_TRUE(words->check_dates);
    EXPECT_TRUE(words->local_thinking);
    // Near misses: a capital or one extra letter leaves the field false, so the whole word is
    // compared and not just its beginning.
    auto others = parse_skill_file(definition("input: Selection\noutput: news\nlanguage: users\n"));
    ASSERT_TRUE(others);
    EXPECT_FALSE(others->needs_text);
    EXPECT_FALSE(others->new_text);
    EXPECT_FALSE(others->user_language);
}

TEST(ParseSkillFile, IntegersAreDigitsWithAnOptionalPlus) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> expected;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more gives no value,
    // neither wrapped nor clamped. One plus sign is allowed and must be followed by digits, and a
    // number with anything after it is refused whole, so "3a" does not become 3.
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-3", std::nullopt},
        {"3a", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"3.0", std::nullopt},
        {"++3", std::nullopt},
        {"3 4", std::nullopt},
    };
    for (const Case& c : cases) {
        // The same value goes to two keys, which shows that both follow one rule for integers.
        auto skill = parse_skill_file(
            definition("choices_shown: " + c.value + "\nlocal_max_words: " + c.value + "\n"));
        ASSERT_TRUE(skill) << c.value;
        EXPECT_EQ(skill->choices_shown, c.expected) << c.value;
        EXPECT_EQ(skill->local_max_words, c.expected) << c.value;
    }
    // local_score is 32 bits wide.
    EXPECT_EQ(parse_skill_file(definition("local_score: 4294967295\n"))->local_score, 4294967295u);
    // One above the 32-bit maximum gives no score; cutting it down to 32 bits would have produced
    // 0.
    EXPECT_FALSE(parse_skill_file(definition("local_score: 4294967296\n"))->local_score);
    EXPECT_EQ(parse_skill_file(definition("local_score: +98\n"))->local_score, 98u);
}

TEST(ParseSkillFile, TemperaturesArePlainDecimalNumbers) {
    struct Case {
        std::string value;
        std::optional<float> expected;
    };
    // Decimal and exponent forms are accepted, also with a digit missing on one side of the point.
    // Words such as "inf" and "nan", hexadecimal floats and a decimal comma are refused. 1e40 is
    // well formed but exceeds the largest float, about 3.4e38, so it gives no value instead of
    // infinity.
    const Case cases[] = {
        {"0.2", 0.2f},
        {"+0.2", 0.2f},
        {"-1", -1.0f},
        {"1", 1.0f},
        {".5", 0.5f},
        {"2.", 2.0f},
        {"2e-1", 0.2f},
        {"1E+1", 10.0f},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"nan", std::nullopt},
        {"infinity", std::nullopt},
        {"0x1p-2", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"0,2", std::nullopt},
        {"1e40", std::nullopt},
        {"+-1", std::nullopt},
        {"0.2f", std::nullopt},
    };
    for (const Case& c : cases) {
        auto skill = parse_skill_file(
            definition("temperature: " + c.value + "\nlocal_temperature: " + c.value + "\n"));
        ASSERT_TRUE(skill) << c.value;
        // The comparison is exact, without tolerance, so the parser must round to the same float
        // as the compiler does: "0.2" and "2e-1" both have to give 0.2f.
        EXPECT_EQ(skill->temperature, c.expected) << c.value;
        EXPECT_EQ(skill->local_temperature, c.expected) << c.value;
    }
}

TEST(ParseSkillFile, FrontMatterLines) {
    // The first line wins; a line without the space is ignored; choices_shown never gives choices.
    auto skill =
        parse_skill_file(definition("choices_shown: 2\nchoices_shown:5\ndescription: première\n"
                                    "description: seconde\nchoices: A |  | B |\nask: \n"));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->choices_shown, 2u);
    EXPECT_EQ(skill->description, "première");
    // Blank entries between or after the bars are dropped, so four pieces leave two choices.
    EXPECT_EQ(skill->choices, (std::vector<std::string>{"A", "B"}));
    // A key with nothing after its space is present with an empty value. For ask this is kept, so
    // callers can tell it from a definition without the key.
    ASSERT_TRUE(skill->ask);
    EXPECT_EQ(*skill->ask, "");

    auto only_shown = parse_skill_file(definition("choices_shown: 3\n"));
    ASSERT_TRUE(only_shown);
    EXPECT_TRUE(only_shown->choices.empty());
    // The key is matched whole: looking for "ab" must not stop at the line for "a". For the same
    // reason choices_shown is not taken for choices.
    EXPECT_EQ(front_matter_value("a: 1\nab: 2", "ab"), "2");
    // Without the space after the colon the line is no entry at all, hence no value; with it, the
    // next line gets an empty string.
    EXPECT_EQ(front_matter_value("key:", "key"), std::nullopt);
    EXPECT_EQ(front_matter_value("key: ", "key"), "");
    EXPECT_EQ(front_matter_value("key:  spaced  ", "key"), "spaced");
}

TEST(ParseSkillFile, ListValues) {
    EXPECT_EQ(split_list_value("a|b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_list_value(" a | | b |"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_list_value("").empty());
    // A list of blanks gives an empty vector, not a vector of empty strings.
    EXPECT_TRUE(split_list_value(" | ").empty());
}

TEST(ParseSkillFile, LocalVariant) {
    // The marker stands on a line of its own. The text before it becomes the prompt, the text
    // after it the local prompt, and each part is trimmed separately.
    auto with = parse_skill_file(definition("", "\nCorps\n<!-- local -->\n Court \n"));
    ASSERT_TRUE(with);
    EXPECT_EQ(with->prompt, "Corps");
    EXPECT_EQ(with->local_prompt, "Court");

    // A marker followed only by white space gives no local prompt, so a local prompt that is
    // present has text in it.
    auto blank = parse_skill_file(definition("", "Corps\n<!-- local -->\n  \n\n"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->prompt, "Corps");
    EXPECT_FALSE(blank->local_prompt);

    // Inside a line the marker is ordinary text and stays in the prompt.
    auto without = parse_skill_file(definition("", "Corps <!-- local --> suite"));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->prompt, "Corps <!-- local --> suite");
    EXPECT_FALSE(without->local_prompt);

    // The marker splits at its first occurrence only.
    auto twice = parse_skill_file(definition("", "A\n<!-- local -->\nB\n<!-- local -->\nC"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->prompt, "A");
    EXPECT_EQ(twice->local_prompt, "B\n<!-- local -->\nC");
}

TEST(ParseSkillFile, RulesDerivedFromTheBodyWithoutSummary) {
    std::string body;
    // Eight bullets, two more than are kept, so the loop further down also proves that the first
    // six are the ones that stay. The bold marks must be gone from the result.
    for (int i = 1; i <= 8; ++i) body += "- règle **" + std::to_string(i) + "**\n";
    // The indented bullet must not be counted: a rule starts with a hyphen and a space at the very
    // beginning of its line.
    auto skill = parse_skill_file(definition("", "Intro\n  - pas une règle\n" + body));
    ASSERT_TRUE(skill);
    ASSERT_EQ(skill->rules.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(skill->rules[i], "règle " + std::to_string(i + 1));

    auto closing = parse_skill_file(definition(
        "",
        "- une\n- Réponds uniquement avec le texte.\n-sans espace\n- deux\r\n<!-- local -->\n"
        "- trois"));
    ASSERT_TRUE(closing);
    // Of the six lines, the closing rule, "-sans espace" and the marker give nothing. "deux" has
    // lost its carriage return, and "trois" is found although it stands after the marker, so the
    // local part is searched as well.
    EXPECT_EQ(closing->rules, (std::vector<std::string>{"une", "deux", "trois"}));

    // A summary that is present but empty still replaces the bullets: the rules stay empty and are
    // not derived from the body.
    auto empty_summary = parse_skill_file(definition("summary: \n", "- une\n- deux"));
    ASSERT_TRUE(empty_summary);
    EXPECT_TRUE(empty_summary->rules.empty());

    auto summary = parse_skill_file(definition("summary: A | B\n", "- une"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->rules, (std::vector<std::string>{"A", "B"}));
}

// The keys the other readers of a skill ask (telemetry, placement, prompt blocks, file reading).
TEST(ParseSkillFile, KeysOfTheOtherReaders) {
    auto plain = parse_skill_file(definition(""));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->mission);
    EXPECT_FALSE(plain->telemetry_label);
    // Rewrite is the default size, also for a word that is not recognised, as the cases below
    // show.
    EXPECT_EQ(plain->output_size, OutputSize::Rewrite);
    EXPECT_FALSE(plain->machine_report);
    EXPECT_TRUE(plain->profile.empty());
    EXPECT_FALSE(plain->contact_check || plain->whole_text || plain->copy_text);

    auto full = parse_skill_file(
        definition("mission: lire\ntelemetry_label: test\noutput_size: digest\nmachine_report: "
                   "true\nprofile: writer | | sheet |\ncontact_check: true\nwhole_text: "
                   "true\ncopy_text: true\n"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->mission, "lire");
    EXPECT_EQ(full->telemetry_label, "test");
    EXPECT_EQ(full->output_size, OutputSize::Digest);
    EXPECT_TRUE(full->machine_report);
    // Profile words are split like the other lists: the blank entry in the middle and the one
    // after the last bar disappear.
    EXPECT_EQ(full->profile, (std::vector<std::string>{"writer", "sheet"}));
    EXPECT_TRUE(has_profile(*full, "sheet"));
    EXPECT_FALSE(has_profile(*full, "job"));
    EXPECT_TRUE(full->contact_check && full->whole_text && full->copy_text);

    struct Case {
        const char* front;
        OutputSize size;
        bool has_label;
    };
    // Size words are compared exactly, so "Digest" falls back to Rewrite. An empty telemetry_label
    // counts as absent, unlike an empty ask, which is kept.
    const Case cases[] = {
        {"output_size: translation\n", OutputSize::Translation, false},
        {"output_size: Digest\n", OutputSize::Rewrite, false},
        {"output_size: \n", OutputSize::Rewrite, false},
        {"telemetry_label: \n", OutputSize::Rewrite, false},
        {"telemetry_label:x\n", OutputSize::Rewrite, false},
        {"telemetry_label: x\noutput_size: digest\n", OutputSize::Digest, true},
    };
    for (const Case& c : cases) {
        auto skill = parse_skill_file(definition(c.front));
        ASSERT_TRUE(skill) << c.front;
        EXPECT_EQ(skill->output_size, c.size) << c.front;
        EXPECT_EQ(skill->telemetry_label.has_value(), c.has_label) << c.front;
    }
    // An empty mission is no mission.
    EXPECT_FALSE(parse_skill_file(definition("mission: \n"))->mission);
}

TEST(ParseSkillFile, CloneIsADeepCopy) {
    auto skill = parse_skill_file(definition("choices: A | B\n"));
    ASSERT_TRUE(skill);
    Skill copy = clone_skill(*skill);
    EXPECT_EQ(copy, *skill);
    // Changes the copy only. If the two shared their list, the original would now have three
    // choices instead of two.
    copy.choices.push_back("C");
    EXPECT_EQ(skill->choices.size(), 2u);
}

}  // namespace
}  // namespace lumova::skills
