/*
 * Checks which agenda or reminder chip is offered for a result text, given today's date and an
 * optional source text. A chip found in the result wins, and the source serves as fallback. When
 * the result declines, the appointment being declined is not offered again. The interface is set
 * to French because labels are compared word for word.
 */
#include <gtest/gtest.h>

#include "actions/follow.hpp"
#include "i18n/ui_language_guard.hpp"
#include "util/text.hpp"

namespace lumova::actions {
namespace {

using namespace std::chrono;

TEST(FollowChip, DecliningPatternIsVerbatimAndCaseless) {
    // The length is counted in Unicode scalars rather than bytes, so an accented letter counts
    // once; an edit that changes the length fails here.
    EXPECT_EQ(util::scalar_count(declining_pattern_text), 1513u);
    for (const char* t : {"Sorry, I CAN'T MAKE IT.", "Ich muss leider absagen.", "Nie dam rady.",
                          "je ne pourrai malheureusement pas être présent"})
        EXPECT_TRUE(declining_pattern().is_match(t)) << t;
    EXPECT_FALSE(declining_pattern().is_match("Je serai là le 12 mars à 14h."));
}

TEST(FollowChip, ChoiceOfChip) {
    i18n::testing::UiLanguageGuard french("fr");
    // This day is a Tuesday, which gives the weekdays in the labels: 12 March is "mardi", 20 March
    // "mercredi". It also supplies the month for "avant le 12".
    const detect::Date today = 2024y / March / 5;
    struct Case {
        const char* name;
        std::optional<const char*> source;
        const char* result;
        const char* id;  // nullptr: no chip
        const char* label;
    };
    // Past dates are judged by day, not hour: 1 March is refused, but 5 March at 8h is accepted.
    // After a refusal, 14h on the declined day gives nothing while 16h counts as a new proposal.
    const Case cases[] = {
        {"timed date in the result", std::nullopt, "Rendez-vous le 12 mars à 14h30.", "agenda",
         "Ajouter à l'agenda · mardi 12 mars, 14 h 30"},
        {"date without time, no deadline", std::nullopt, "On se voit le 12 mars.", nullptr, ""},
        {"past date never offered", std::nullopt, "Rendez-vous le 1er mars à 14h.", nullptr, ""},
        {"today even when the hour passed", std::nullopt, "Rendez-vous le 5 mars à 8h.", "agenda",
         "Ajouter à l'agenda · mardi 5 mars, 8 h"},
        {"deadline without time: reminder", std::nullopt, "À rendre avant le 12.", "rappel",
         "Me le rappeler dans l'agenda · mardi 12 mars"},
        {"result chip wins over source", "Réunion le 20 mars à 9h.",
         "Rendez-vous le 12 mars à 14h.", "agenda", "Ajouter à l'agenda · mardi 12 mars, 14 h"},
        {"source chip when the result has none", "Réunion le 20 mars à 9h.", "Bien noté, merci.",
         "agenda", "Ajouter à l'agenda · mercredi 20 mars, 9 h"},
        {"declines the same date", "Réunion le 12 mars à 14h.",
         "Je ne pourrai malheureusement pas être présent le 12 mars à 14h.", nullptr, ""},
        {"declines, reminder of the source instead",
         "Réunion le 12 mars à 14h. Réponse avant le 8.",
         "Je ne pourrai malheureusement pas être présent le 12 mars à 14h.", "rappel",
         "Me le rappeler dans l'agenda · vendredi 8 mars"},
        {"declines and proposes another hour", "Réunion le 12 mars à 14h.",
         "Je ne pourrai pas être là, mais le 12 mars à 16h ?", "agenda",
         "Ajouter à l'agenda · mardi 12 mars, 16 h"},
        {"declines without a timed date", "Réunion le 12 mars à 14h.", "Sorry, I can't make it.",
         nullptr, ""},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> source;
        if (c.source) source = *c.source;
        auto s = follow_suggestion(today, source, c.result);
        if (c.id == nullptr) {
            EXPECT_FALSE(s.has_value()) << c.name << ": " << (s ? s->label : "");
            // Rows without a chip must leave here, since the checks below dereference the
            // suggestion.
            continue;
        }
        ASSERT_TRUE(s.has_value()) << c.name;
        EXPECT_EQ(s->id, c.id) << c.name;
        EXPECT_EQ(s->label, c.label) << c.name;
        EXPECT_FALSE(s->title.has_value());
    }
}

}  // namespace
}  // namespace lumova::actions
