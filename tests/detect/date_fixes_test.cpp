/*
 * Tests what happens when a written weekday does not fall on the date beside it: one repair
 * corrects the weekday, the other moves the date to the nearest day with that name, and a reason
 * explains the first. Texts go through check_weekdays with a fixed current day, so results do not
 * depend on the clock, and come back as plain strings to compare. The last tests take the fixes
 * found in a source text and match them with the dates of an answer, where each fix is carried
 * over, left as it was or dropped.
 */
#include "detect/date_fixes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::detect {
namespace {

using namespace std::chrono;

// A Tuesday. Dates written without a year are resolved from this day, so "12 mars" means 12 March
// 2024, also a Tuesday.
constexpr Date march_2024 = 2024y / March / 5;

struct Want {
    std::string from, to, alternative, reason;
};

// Keeps the four texts of each fix and leaves out its date, which the carrying and JSON tests deal
// with.
std::vector<Want> fixes_of(std::string_view text, Date today) {
    std::vector<Want> out;
    for (const auto& f : check_weekdays(text, today, french_date_wording()))
        out.push_back({f.from, f.to, f.alternative, f.reason});
    return out;
}

void expect_fixes(std::string_view text, Date today, const std::vector<Want>& want) {
    const auto got = fixes_of(text, today);
    // A wrong count leaves this helper before the loop, which would otherwise index past the
    // shorter list; the calling test carries on with its next text.
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].from, want[i].from) << text;
        EXPECT_EQ(got[i].to, want[i].to) << text;
        EXPECT_EQ(got[i].alternative, want[i].alternative) << text;
        EXPECT_EQ(got[i].reason, want[i].reason) << text;
    }
}

// A weekday that fits, a date without a weekday, and relative words with no day number give
// nothing to correct.
TEST(WeekdayChecks, FittingOrMissingWeekdaysGiveNoFix) {
    for (const char* text : {"mardi 12 mars", "le 12 mars", "lundi prochain", "demain",
                             "Tuesday 12 March", "mardi 12/03", ""})
        EXPECT_TRUE(fixes_of(text, march_2024).empty()) << text;
}

// The moved date is never more than three days away, and seven being odd there is no tie. For
// lundi 15 mars, a Friday, Monday the 11th is four days back and Monday the 18th three ahead, so
// the 18th is proposed.
TEST(WeekdayChecks, FixesOfWrongWeekdays) {
    expect_fixes("Rendez-vous lundi 12 mars.", march_2024,
                 {{"lundi 12 mars", "mardi 12 mars", "lundi 11 mars", "le 12 mars est un mardi"}});
    // Back 3 days, forward 3 days, forward 1 day.
    expect_fixes("lundi 14 mars", march_2024,
                 {{"lundi 14 mars", "jeudi 14 mars", "lundi 11 mars", "le 14 mars est un jeudi"}});
    expect_fixes(
        "lundi 15 mars", march_2024,
        {{"lundi 15 mars", "vendredi 15 mars", "lundi 18 mars", "le 15 mars est un vendredi"}});
    expect_fixes("mardi 11 mars", march_2024,
                 {{"mardi 11 mars", "lundi 11 mars", "mardi 12 mars", "le 11 mars est un lundi"}});
    // In place for the date, rebuilt for the other month.
    expect_fixes("mardi 1er avril", 2026y / March / 20,
                 {{"mardi 1er avril", "mercredi 1er avril", "mardi 31 mars",
                   "le 1er avril est un mercredi"}});
    expect_fixes("Lundi 12 mars", march_2024,
                 {{"Lundi 12 mars", "Mardi 12 mars", "Lundi 11 mars", "le 12 mars est un mardi"}});
    // Numeric dates keep their form; a rebuilt one uses slashes.
    expect_fixes("lundi 12/03", march_2024,
                 {{"lundi 12/03", "mardi 12/03", "lundi 11/03", "le 12 mars est un mardi"}});
    // A dotted date is not edited in place: both repairs are rebuilt with slashes, the day without
    // a leading zero and the month with two digits. The "from" text stays as written, since it has
    // to be found again in the user's text.
    expect_fixes(
        "mardi 3.3.2025", march_2024,
        {{"mardi 3.3.2025", "lundi 3/03/2025", "mardi 4/03/2025", "le 3 mars 2025 est un lundi"}});
    // A weekday and a bare day number.
    expect_fixes("lundi 8", march_2024,
                 {{"lundi 8", "vendredi 8", "lundi 11", "le 8 mars est un vendredi"}});
    // A bare number is enough while the moved date stays in the month, as in "lundi 11" above.
    // From Sunday 31 March the nearest Monday is 1 April, so the month has to be named.
    expect_fixes("lundi 31", march_2024,
                 {{"lundi 31", "dimanche 31", "lundi 1er avril", "le 31 mars est un dimanche"}});
    // No-break spaces after the weekday; the day of an ISO date, not the digits of its year.
    expect_fixes("lundi\u00a012\u00a0mars", march_2024,
                 {{"lundi\u00a012\u00a0mars", "mardi\u00a012\u00a0mars", "lundi\u00a011\u00a0mars",
                   "le 12 mars est un mardi"}});
    expect_fixes("lundi 2025-03-20", march_2024,
                 {{"lundi 2025-03-20", "jeudi 2025-03-20", "lundi 2025-03-17",
                   "le 20 mars 2025 est un jeudi"}});
    // A written year shows in the reason.
    expect_fixes("lundi 12 mars 2025", march_2024,
                 {{"lundi 12 mars 2025", "mercredi 12 mars 2025", "lundi 10 mars 2025",
                   "le 12 mars 2025 est un mercredi"}});
    // Other languages keep theirs; the reason is in the UI language.
    expect_fixes(
        "Monday 12 March", march_2024,
        {{"Monday 12 March", "Tuesday 12 March", "Monday 11 March", "le 12 mars est un mardi"}});
    // The fix begins at the weekday; the "am" before it is not part of the replaced text.
    expect_fixes("am Montag, 12. März", march_2024,
                 {{"Montag, 12. März", "Dienstag, 12. März", "Montag, 11. März",
                   "le 12 mars est un mardi"}});
    // Moving back one day crosses into March, and the month name is rebuilt in Spanish with its
    // "de" links, while the reason stays in French.
    expect_fixes("el lunes 1 de abril de 2025", march_2024,
                 {{"lunes 1 de abril de 2025", "martes 1 de abril de 2025",
                   "lunes 31 de marzo de 2025", "le 1er avril 2025 est un mardi"}});
}

TEST(WeekdayChecks, FixesKeepTheWrittenWeekdaysLanguage) {
    // From here a month already past belongs to the next year. "Mittwoch, 12. Mai" is read as 12
    // May 2027, which is a Wednesday, and so needs no fix; in 2026 that day is a Tuesday.
    constexpr Date october = 2026y / October / 1;
    // A date edited in place keeps its short month, as in "Monday 2 Nov". One that moves to
    // another month is rebuilt with the full name: the nearest Friday is three days back, "Friday
    // 30 October".
    const struct {
        const char* text;
        std::vector<Want> want;
    } cases[] = {
        {"See you Tuesday 12 Oct 2026.",
         {{"Tuesday 12 Oct 2026", "Monday 12 Oct 2026", "Tuesday 13 Oct 2026",
           "le 12 octobre 2026 est un lundi"}}},
        {"martedì 12 novembre 2026",
         {{"martedì 12 novembre 2026", "giovedì 12 novembre 2026", "martedì 10 novembre 2026",
           "le 12 novembre 2026 est un jeudi"}}},
        {"Friday 2 Nov",
         {{"Friday 2 Nov", "Monday 2 Nov", "Friday 30 October", "le 2 novembre est un lundi"}}},
        // Weekdays that fit once read in their own language.
        {"Sunday 1 Nov", {}},
        {"Mittwoch, 12. Mai", {}},
    };
    for (const auto& c : cases) expect_fixes(c.text, october, c.want);
}

TEST(WeekdayChecks, IsoDatesKeepTheirForm) {
    constexpr Date april = 2026y / March / 20;
    const struct {
        const char* text;
        Want want;
    } cases[] = {
        // 2 April 2026 is a Thursday; the nearest Wednesday is the 1st.
        {"mercredi 2026-04-02",
         {"mercredi 2026-04-02", "jeudi 2026-04-02", "mercredi 2026-04-01",
          "le 2 avril 2026 est un jeudi"}},
        {"Mercredi 2026-04-09",
         {"Mercredi 2026-04-09", "Jeudi 2026-04-09", "Mercredi 2026-04-08",
          "le 9 avril 2026 est un jeudi"}},
        // 1 May 2026 is a Friday; the nearest Tuesday lies in April.
        {"mardi 2026-05-01",
         {"mardi 2026-05-01", "vendredi 2026-05-01", "mardi 2026-04-28",
          "le 1er mai 2026 est un vendredi"}},
        {"Monday 2026-04-01",
         {"Monday 2026-04-01", "Wednesday 2026-04-01", "Monday 2026-03-30",
          "le 1er avril 2026 est un mercredi"}},
    };
    // The moved date stays in ISO form even across a month: from Friday 1 May the nearest Tuesday
    // is three days back and is written 2026-04-28, with no month name.
    for (const auto& c : cases) expect_fixes(c.text, april, {c.want});
}

// Repeats are recognised by their text, not by the day they mean: the same words twice give one
// fix, while "12 mars" and "12/03" give two, as each needs its own replacement.
TEST(WeekdayChecks, OneFixPerDateText) {
    expect_fixes("lundi 12 mars, je répète : lundi 12 mars", march_2024,
                 {{"lundi 12 mars", "mardi 12 mars", "lundi 11 mars", "le 12 mars est un mardi"}});
    EXPECT_EQ(fixes_of("lundi 12 mars ou lundi 12/03", march_2024).size(), 2u);
}

TEST(WeekdayChecks, ReasonsGoThroughTheWording) {
    DateWording english{
        .ui_language = [] { return std::string("en"); },
        .translate_with_args =
            [](std::string_view message, std::span<const WordingArg> args) {
                // The French sentence serves as the key for the translation, so changing its
                // wording would break every translated reason.
                EXPECT_EQ(message, "le {date} est un {weekday}");
                std::string out = "{date} is a {weekday}";
                for (const auto& [name, value] : args) {
                    const std::string key = "{" + std::string(name) + "}";
                    // If an argument's name is not in the sentence, find returns npos and replace
                    // throws, so a renamed argument makes the test fail.
                    out.replace(out.find(key), key.size(), value);
                }
                return out;
            },
    };
    auto fixes = check_weekdays("lundi 12 mars", march_2024, english);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].reason, "12 March is a Tuesday");
    EXPECT_EQ(fixes[0].to, "mardi 12 mars");  // the mention's own language
}

TEST(WeekdayChecks, DateFixJson) {
    const DateFix fix{"lundi 12 mars", "mardi 12 mars", "lundi 11 mars", "le 12 mars est un mardi",
                      2024y / March / 12};
    // The date field is not written out, and the keys keep the order of insertion, which makes
    // comparing the dumped text reliable.
    EXPECT_EQ(date_fix_json(fix).dump(),
              R"({"from":"lundi 12 mars","to":"mardi 12 mars","alternative":"lundi 11 mars",)"
              R"("reason":"le 12 mars est un mardi"})");
    nlohmann::ordered_json list = std::vector<DateFix>{fix};
    EXPECT_EQ(list[0]["alternative"], "lundi 11 mars");
}

struct Carry {
    std::vector<DateFix> source_fixes, answer_fixes;
    std::vector<DateMention> answer_mentions;
};

// Prepares what the carrying needs from both texts. The answer's dates are searched apart from its
// fixes, because a date without a weekday has no fix and yet is the place to carry one to.
std::vector<CarriedFix> carry(std::string_view source, std::string_view answer, Date today) {
    const auto wording = french_date_wording();
    const auto source_fixes = check_weekdays(source, today, wording);
    const auto answer_fixes = check_weekdays(answer, today, wording);
    const auto mentions = find_dates(answer, today, "fr");
    return carry_date_fixes(source_fixes, answer_fixes, source, today, mentions, wording);
}

TEST(CarryDateFixes, CarriedToTheAnswersDate) {
    auto steps =
        carry("On se voit lundi 12 mars ?", "Rendez-vous confirmé le 12 mars.", march_2024);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, CarryKind::Carried);
    // The answer names no weekday, so "from" and "to" are equal and there is nothing to correct in
    // it. The fix is still useful for the other date and for the reason, which quotes what the
    // source said.
    EXPECT_EQ(steps[0].fix.from, "12 mars");
    EXPECT_EQ(steps[0].fix.to, "12 mars");
    EXPECT_EQ(steps[0].fix.alternative, "11 mars");
    EXPECT_EQ(steps[0].fix.reason, "le 12 mars est un mardi (ton texte disait « lundi 12 mars »)");
    EXPECT_EQ(steps[0].fix.date, 2024y / March / 12);
}

// The answer repeats the wrong weekday and gets its own fix, so carrying the source's would offer
// the same repair twice. A step is still returned, of kind Nothing.
TEST(CarryDateFixes, AnswerWithItsOwnFixGivesNothing) {
    auto steps = carry("lundi 12 mars", "C'est noté pour lundi 12 mars.", march_2024);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, CarryKind::Nothing);
}

// There is one step for each source fix, in source order. 12 March is not in the answer, so its
// fix comes back unchanged, weekday and reason included. "demain" is 6 March and matches neither,
// while "15 mars" receives the second fix with its weekday removed.
TEST(CarryDateFixes, DateMissingFromTheAnswerIsLeft) {
    auto steps =
        carry("lundi 12 mars, puis lundi 15 mars", "Rendez-vous demain, le 15 mars.", march_2024);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, CarryKind::Left);
    EXPECT_EQ(steps[0].fix.from, "lundi 12 mars");
    EXPECT_EQ(steps[0].fix.reason, "le 12 mars est un mardi");
    EXPECT_EQ(steps[1].kind, CarryKind::Carried);
    EXPECT_EQ(steps[1].fix.from, "15 mars");
    EXPECT_EQ(steps[1].fix.alternative, "18 mars");
    EXPECT_EQ(steps[1].fix.reason,
              "le 15 mars est un vendredi (ton texte disait « lundi 15 mars »)");
}

}  // namespace
}  // namespace lumova::detect
