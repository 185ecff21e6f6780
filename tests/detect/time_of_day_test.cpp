/*
 * Checks which time of day goes with a date. Most tests go through find_dates and read the time of
 * the first mention; the later ones call parse_time_of_day, is_sentence_break and TakenSpans
 * directly. A time may stand right after the date, right before it or, in a sentence about a
 * meeting, further on. Spans already used by another mention are passed along so that no time is
 * given out twice.
 */
#include "detect/time_of_day.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detect/dates.hpp"
#include "detect/patterns.hpp"

namespace lumova::detect {
namespace {

using namespace std::chrono;

constexpr Date today = 2024y / March / 5;

// Returns an optional so that a table can mix times with none; the values are not range-checked.
std::optional<TimeOfDay> hm(int h, int m) { return TimeOfDay{h, m}; }
constexpr std::nullopt_t none = std::nullopt;

// The time that the first date of the text carries.
std::optional<TimeOfDay> time_of_first(std::string_view text, std::string_view language) {
    auto found = find_dates(text, today, language);
    if (found.empty()) {
        // Without this failure, a text in which no date was found would look the same as a date
        // without a time, and rows that expect none would pass for the wrong reason.
        ADD_FAILURE() << "no date in: " << text;
        return std::nullopt;
    }
    return found[0].time;
}

struct Case {
    const char* text;
    const char* language;
    std::optional<TimeOfDay> want;
};

// A bare hour from a connector such as "à" is guessed when no part of the day is named: "à 3" is
// 15:00 and "vers 5" is 17:00, but "à 7" stays 7:00. Words override the guess, so "5 Uhr morgens"
// is 5:00. "Du soir" adds 12 to 9h, whereas "du matin" leaves 14h and 12h alone. In English, 12am
// is 0:00 and 13pm is refused.
TEST(TimeOfDay, AfterTheDate) {
    // The weaker the sign of a time, the more is asked of it. "14.30" needs a connector before it
    // or an hour word after it. A bare "à 9" holds before "pile" or at the end of the text, but
    // not before "personnes". Lengths such as "10h30min" and "3 heures de route" are no times, and
    // "14h-16h" gives its start while "10-12" gives nothing.
    const std::vector<Case> cases = {
        {"le 12 mars à 14h30", "fr", hm(14, 30)},
        {"12 mars, 14h", "fr", hm(14, 0)},
        {"12 mars – 9h", "fr", hm(9, 0)},
        {"demain à 9h du soir", "fr", hm(21, 0)},
        {"demain à 9h du matin", "fr", hm(9, 0)},
        {"demain à 9h de l’après-midi", "fr", hm(21, 0)},
        {"ce soir à 8h", "fr", hm(20, 0)},
        {"ce matin à 14h", "fr", hm(14, 0)},
        {"demain à 14h du matin", "fr", hm(14, 0)},
        {"demain à 12h du matin", "fr", hm(12, 0)},
        {"tomorrow at 3pm", "en", hm(15, 0)},
        {"tomorrow at 12am", "en", hm(0, 0)},
        {"tomorrow at 12 p.m.", "en", hm(12, 0)},
        {"tomorrow at 9:45 AM", "en", hm(9, 45)},
        {"tomorrow at 13pm", "en", none},
        {"tomorrow at 3:75pm", "en", none},
        {"demain à midi", "fr", hm(12, 0)},
        {"demain à minuit", "fr", hm(0, 0)},
        {"ce soir à midi", "fr", hm(12, 0)},
        {"ce soir à minuit", "fr", hm(0, 0)},
        {"demain à 3", "fr", hm(15, 0)},
        {"demain à 3.", "fr", hm(15, 0)},
        {"demain à 7", "fr", hm(7, 0)},
        {"demain vers 5, merci", "fr", hm(17, 0)},
        {"tomorrow @ 10", "en", hm(10, 0)},
        {"demain de 9", "fr", none},
        {"demain à 9 pile", "fr", hm(9, 0)},
        {"demain à 9 demain", "fr", none},
        {"demain à 9 personnes", "fr", none},
        {"demain a 9", "fr", hm(9, 0)},   // the plain "a" normalises to "à"
        {"amanhã as 9", "pt", hm(9, 0)},  // "as" normalises to "às"
        {"morgen um 5 Uhr", "de", hm(17, 0)},
        {"morgen 5 Uhr morgens", "de", hm(5, 0)},
        {"morgen um 14.30 Uhr", "de", hm(14, 30)},
        {"demain 14h", "fr", hm(14, 0)},
        {"demain 14: on verra", "fr", none},
        {"demain 3 heures de route", "fr", none},
        {"demain à 3 heures de l'après-midi", "fr", hm(15, 0)},
        {"demain 14.30", "fr", none},
        {"demain à 14.30", "fr", hm(14, 30)},
        {"demain 14.30h", "fr", hm(14, 30)},
        {"morgen 14.30 Uhr", "de", hm(14, 30)},
        {"demain 12/05", "fr", none},
        {"demain à 10-12", "fr", none},
        {"demain 14h-16h", "fr", hm(14, 0)},
        {"demain 10h30min", "fr", none},
        {"demain 25h", "fr", none},
        {"demain à ٩h", "fr", none},  // digits of another script are no hour
        {"mañana a las 10 de la noche", "es", hm(22, 0)},
        {"domani alle 15", "it", hm(15, 0)},
        {"morgen om 10 uur", "nl", hm(10, 0)},
        {"jutro o 9:30", "pl", hm(9, 30)},
        {"jutro o godz. 8 wieczorem", "pl", hm(20, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(time_of_first(c.text, c.language), c.want) << c.text;
}

TEST(TimeOfDay, SpansOfTheMention) {
    auto found = find_dates("le 12 mars à 14h30", today, "fr");
    ASSERT_EQ(found.size(), 1u);
    // The span starts at the date itself, without the "le", and grows to the end of the time.
    EXPECT_EQ(found[0].text, "12 mars à 14h30");
    EXPECT_EQ(found[0].date_text, "12 mars");

    // Before the date: the span starts at the time.
    found = find_dates("rdv à 14h le 12 mars", today, "fr");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].time, hm(14, 0));
    // Everything between the time and the date is covered too, so here the "le" is inside the
    // span.
    EXPECT_EQ(found[0].text, "à 14h le 12 mars");

    // Later in a sentence that speaks of a meeting: the span stays that of the date.
    found = find_dates("réunion le 12 mars dans la salle B à 15h", today, "fr");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].time, hm(15, 0));
    EXPECT_EQ(found[0].text, "12 mars");
}

TEST(TimeOfDay, BeforeTheDate) {
    const std::vector<Case> cases = {
        {"rdv à 14h le 12 mars", "fr", hm(14, 0)},
        {"rdv à 14h, 12 mars", "fr", hm(14, 0)},
        {"salle14h le 12 mars", "fr", none},  // glued to a word
        {"at 10am on Friday 8 March", "en", hm(10, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(time_of_first(c.text, c.language), c.want) << c.text;

    // Minutes after a blank belong to the hour.
    EXPECT_EQ(time_of_first("demain à 9h 12 mars", "fr"), hm(9, 12));

    // Inside a mention already accepted: the window starts after it.
    auto found = find_dates("demain à 9h, le 12 mars", today, "fr");
    // The first mention reaches to the end of "9h", so that time is no longer free for "le 12
    // mars", although it stands right before it.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].time, hm(9, 0));
    EXPECT_EQ(found[1].time, std::nullopt);
}

TEST(TimeOfDay, LaterInAMeetingSentence) {
    // A distant time counts only if the sentence has a meeting word and does not end in between.
    // The second row differs from the first just by the missing "réunion" and gets no time.
    const std::vector<Case> cases = {
        {"réunion le 12 mars dans la salle B à 15h", "fr", hm(15, 0)},
        {"le 12 mars dans la salle B à 15h", "fr", none},
        {"réunion le 12 mars. Salle B à 15h", "fr", none},
        {"réunion le 12 mars!Salle B à 15h", "fr", none},
        {"réunion le 12 mars\nsalle B à 15h", "fr", none},
        {"réunion le 12 mars, salle.B à 15h", "fr", hm(15, 0)},  // "." without a blank
        {"meeting on 12 March in room 4 at 3pm", "en", hm(15, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(time_of_first(c.text, c.language), c.want) << c.text;

    // The reach is limited: with 100 letters in between the time is ignored, with 80 it is found,
    // so the limit lies between the two.
    std::string far = "réunion le 12 mars " + std::string(100, 'x') + " à 15h";
    EXPECT_EQ(time_of_first(far, "fr"), none);
    std::string near = "réunion le 12 mars " + std::string(80, 'x') + " à 15h";
    EXPECT_EQ(time_of_first(near, "fr"), hm(15, 0));
}

TEST(TimeOfDay, SentenceBreaks) {
    const std::string t = "a.b. c!d?e\nf.";
    // The position is a byte offset. A dot ends a sentence only when a blank follows, so the dot
    // in "a.b" does not; "!", "?" and a line break do so whatever comes next.
    EXPECT_FALSE(is_sentence_break(t, 1, U'.'));
    EXPECT_TRUE(is_sentence_break(t, 3, U'.'));
    EXPECT_TRUE(is_sentence_break(t, 6, U'!'));
    EXPECT_TRUE(is_sentence_break(t, 8, U'?'));
    EXPECT_TRUE(is_sentence_break(t, 10, U'\n'));
    EXPECT_FALSE(is_sentence_break(t, 12, U'.'));  // at the very end
    EXPECT_FALSE(is_sentence_break(t, 0, U'a'));
}

TEST(TimeOfDay, AfterHourWords) {
    // The size and both ends pin the table, so a word added or dropped must change the number
    // here.
    EXPECT_EQ(after_hour_words.size(), 62u);
    EXPECT_EQ(after_hour_words.front(), "et");
    EXPECT_EQ(after_hour_words.back(), "bei");
}

TEST(TimeOfDay, ParseDirectlyWithTakenSpans) {
    const auto& p = date_pattern_cache(date_languages("fr"));
    const std::string text = "demain à 9h puis";
    const std::vector<Span> none_taken;
    // 0 and 6 are the start and the exclusive end of "demain". The result covers the date and the
    // time together, so it starts at 0 and ends before " puis".
    auto t = parse_time_of_day(p, text, 0, 6, DayPart::NoDayPart, none_taken);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->time, hm(9, 0));
    EXPECT_EQ(t->start, 0u);
    EXPECT_EQ(t->end, text.find(" puis"));
    // Given "ce soir" as the default part of the day.
    t = parse_time_of_day(p, text, 0, 6, DayPart::Afternoon, none_taken);
    ASSERT_TRUE(t);
    // The text names no part of the day, so the given one applies: 9 + 12 = 21.
    EXPECT_EQ(t->time, hm(21, 0));

    // Later in the sentence, a time inside a taken span is skipped.
    const std::string meeting = "réunion 12 mars salle 4 à 15h";
    const std::size_t at = meeting.find("à 15h");
    // "à 15h" takes 6 bytes, since "à" is two bytes long in UTF-8.
    const std::vector<Span> taken = {{at, at + 6}};
    const std::size_t ds = meeting.find("12"), de = meeting.find(" salle");
    EXPECT_TRUE(parse_time_of_day(p, meeting, ds, de, DayPart::NoDayPart, none_taken));
    // The same call found a time just above. With its span taken there is no other candidate, and
    // the 4 of "salle 4" must not stand in for one.
    EXPECT_FALSE(parse_time_of_day(p, meeting, ds, de, DayPart::NoDayPart, taken));
}

TEST(TimeOfDay, TakenSpansUnion) {
    TakenSpans taken;
    taken.take(10, 20);
    taken.take(30, 40);
    // The spans are now 10 to 25 and 30 to 40. Ends are exclusive, so 25 to 30 is free.
    taken.take(20, 25);  // touches the first
    EXPECT_TRUE(taken.overlaps(24, 26));
    EXPECT_FALSE(taken.overlaps(25, 30));
    EXPECT_FALSE(taken.overlaps(0, 10));
    EXPECT_TRUE(taken.overlaps(0, 11));
    EXPECT_TRUE(taken.overlaps(39, 50));
    EXPECT_FALSE(taken.overlaps(40, 50));
    EXPECT_EQ(taken.last_end_before(29), 25u);
    // An end exactly at the position counts as before it. With no earlier span the answer is 0,
    // the start of the text.
    EXPECT_EQ(taken.last_end_before(40), 40u);
    EXPECT_EQ(taken.last_end_before(5), 0u);
    // Overlaps both spans and must merge them into 5 to 40. The end stays 40 and does not shrink
    // to 35.
    taken.take(5, 35);
    EXPECT_EQ(taken.last_end_before(45), 40u);
    EXPECT_FALSE(taken.overlaps(40, 41));
}

}  // namespace
}  // namespace lumova::detect
