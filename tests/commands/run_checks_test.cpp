/*
 * Checks the text helpers of a run on fixed inputs, with no engine or server involved: first
 * labels and word counts, then how an answer compares with the text it replies to. That comparison
 * has two halves, one for content lines the answer left out and one for weekdays that do not fit
 * their date. Lines are compared by their tokens, so the token table explains the missing-line
 * results after it. The date tests pass their own today, which keeps them independent of the
 * clock.
 */
#include <gtest/gtest.h>

#include "commands/run/checks.hpp"
#include "i18n/ui_language_guard.hpp"
#include "skills/registry.hpp"

namespace lumova::commands::run {
namespace {

using namespace std::chrono;

TEST(RunLabels, SkillLabelAndMission) {
    auto skills = skills::load_skills();
    struct Case {
        std::optional<std::string> id;
        const char* label;
        const char* mission;
    };
    // The first and last rows share the mission autre but not the label: no id at all gives
    // demande_libre, while an id that names no skill gives autre. That is why skill_label takes
    // the id as well as the pointer.
    const Case cases[] = {
        {std::nullopt, "demande_libre", "autre"},
        {"corriger", "corriger", "ecrire"},
        {"resumer", "resumer", "lire"},
        {"inconnue", "autre", "autre"},
    };
    for (const auto& c : cases) {
        const skills::Skill* found = c.id ? skills::find_skill(*skills, *c.id) : nullptr;
        const std::string label = skill_label(c.id, found);
        EXPECT_EQ(label, c.label) << c.id.value_or("-");
        EXPECT_EQ(mission_of(label), c.mission);
    }
    EXPECT_EQ(mission_of("repondre"), "repondre");
    // The no-break space, tab and newline each part two words, and the spaces at both ends add
    // none, which leaves 4.
    EXPECT_EQ(count_words(" un\u00a0deux\ttrois\nquatre "), 4u);
    EXPECT_EQ(count_words(""), 0u);
}

TEST(RunChecks, LineTokens) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    // Words are lowercased, lose their accents and are cut to five letters, so Église gives eglis;
    // short ones such as rue or Tél give nothing. Numbers stay even as a single digit, so B2
    // leaves the 2.
    const Case cases[] = {
        {"06 12 34 56 78", {"06", "12", "34", "56", "78"}},
        {"12 rue de l'Église", {"12", "eglis"}},
        {"Tél. : +33 6", {"33", "6"}},
        {"a b c", {}},
        {"Bâtiment B2", {"batim", "2"}},
    };
    for (const auto& c : cases) {
        auto cur = line_tokens(c.line);
        std::vector<std::string> got;
        while (auto t = next_line_token(cur)) got.push_back(*t);
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

TEST(RunChecks, MissingContactLines) {
    // With a single content line nothing is reported, even when the answer lacks it; a closing
    // formula ends the content, so the last row has just one. A line without tokens still counts:
    // à la une makes the Commande line one of two, and so it is reported.
    struct Case {
        const char* name;
        const char* text;
        const char* answer;
        std::vector<std::string> missing;
    };
    // The checked lines are the body's content lines; contact details are skipped.
    const Case cases[] = {
        {"one content line: nothing", "Livraison prévue demain.\n06 12 34 56 78\n", "Bonjour.", {}},
        {"dropped content line reported",
         "Commande 4512 confirmée.\nLivraison prévue demain.\n06 12 34 56 78\n",
         "Votre commande 4512 est confirmée.",
         {"Livraison prévue demain."}},
        {"number respaced still present",
         "Commande 45 12 confirmée.\nLivraison prévue demain.\n",
         "Commande 4512 confirmée, livraison prévue demain.",
         {}},
        {"a line without tokens never reported",
         "Commande 4512 confirmée.\nà la une\n",
         "Rien.",
         {"Commande 4512 confirmée."}},
        {"after the closing formula not checked",
         "Commande 4512 confirmée.\nCordialement\nLivraison prévue demain.\n",
         "Rien.",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(missing_contact_lines(c.text, c.answer), c.missing) << c.name;
}

TEST(RunChecks, DateFixesAndLeftMessages) {
    // 12 mars falls exactly one week later, on a Tuesday too, so lundi is wrong.
    const detect::Date today = 2024y / March / 5;  // a Tuesday
    for (const char* lang : {"fr", "en"}) {
        i18n::testing::UiLanguageGuard ui(lang);
        // The answer keeps the wrong weekday of the text: one fix, no message.
        auto kept =
            check_answer_dates("Rendez-vous lundi 12 mars.", "Rendez-vous lundi 12 mars.", today);
        ASSERT_EQ(kept.fixes.size(), 1u) << lang;
        EXPECT_EQ(kept.fixes[0].from, "lundi 12 mars") << lang;
        EXPECT_TRUE(kept.messages.empty()) << lang;
        // The answer drops the date: the text's fix becomes a message with its full stop.
        auto left = check_answer_dates("Bien reçu.", "Rendez-vous lundi 12 mars.", today);
        EXPECT_TRUE(left.fixes.empty()) << lang;
        ASSERT_EQ(left.messages.size(), 1u) << lang;
        EXPECT_TRUE(left.messages[0].ends_with(".")) << left.messages[0];
        EXPECT_NE(left.messages[0].find("lundi 12 mars"), std::string::npos) << left.messages[0];
    }
}

TEST(RunChecks, TheAnswersDatesAreFoundOnceForBothFixLists) {
    // The weekday check over mentions already found gives what the check over the text gives.
    const detect::Date today = 2024y / March / 5;
    const auto wording = detect::french_date_wording();
    for (const char* text : {"Rendez-vous lundi 12 mars, puis mardi 13 mars et jeudi 14/03.",
                             "lundi 12 mars ou lundi 12 mars", "Rien de daté.", ""}) {
        // In the first text lundi 12 and mardi 13 are wrong (a Tuesday and a Wednesday) and jeudi
        // 14/03 is right; the second repeats one mention.
        const auto mentions = detect::find_dates(text, today, "fr");
        const auto over_mentions = detect::check_weekdays(mentions, wording);
        const auto over_text = detect::check_weekdays(text, today, wording);
        // Fatal, because the loop uses one index for both lists.
        ASSERT_EQ(over_mentions.size(), over_text.size()) << text;
        for (std::size_t i = 0; i < over_text.size(); ++i) {
            EXPECT_EQ(detect::date_fix_json(over_mentions[i]), detect::date_fix_json(over_text[i]))
                << text;
        }
    }
    // An answer whose wrong weekday is also the text's: one fix for it, nothing left over.
    i18n::testing::UiLanguageGuard ui("fr");
    // 14 mars is a Thursday, so jeudi stands and just lundi 12 mars needs a fix.
    auto both = check_answer_dates("Rendez-vous lundi 12 mars, puis jeudi 14 mars.",
                                   "Rendez-vous lundi 12 mars, puis jeudi 14 mars.", today);
    ASSERT_EQ(both.fixes.size(), 1u);
    EXPECT_EQ(both.fixes[0].from, "lundi 12 mars");
    EXPECT_TRUE(both.messages.empty());
}

}  // namespace
}  // namespace lumova::commands::run
