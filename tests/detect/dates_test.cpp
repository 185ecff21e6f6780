/*
 * Runs find_dates on short texts with a fixed day for today, so that each result can be worked out
 * by hand. Most tests are tables: run_cases passes a row to detect, detect flattens each mention
 * into one line with describe, and the lines are compared with those the row wants. An expected
 * string therefore pins the date and also the absence of flags, since describe prints a part just
 * when it departs from the default. The last tests look at single fields, at the language order,
 * at glued_to_number and at input that must not break the search.
 */
#include "detect/dates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detect/time_of_day.hpp"
#include "util/languages.hpp"

namespace lumova::detect {
namespace {

using namespace std::chrono;

// The casts are needed because the chrono types convert to numbers only explicitly, and the format
// reads plain int and unsigned arguments. An ordinary date takes 10 characters plus the closing
// null, so 16 bytes leave room.
std::string iso(Date d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

// One line per mention: the date text, the date, then what else it carries.
std::string describe(const DateMention& m) {
    // The order of the parts below is part of the expected strings: a part that is moved or
    // reworded breaks the tables of this file.
    std::string out = m.date_text + " => " + iso(m.date);
    if (m.time) {
        // A blank, two digits, a colon and two digits make 6 characters, 7 with the closing null.
        char buf[8];
        std::snprintf(buf, sizeof buf, " %02d:%02d", m.time->hour, m.time->minute);
        out += buf;
    }
    // Printed when the mention reaches beyond its date, as in "demain à 9h", where the time widens
    // the text.
    if (m.text != m.date_text) out += " text=«" + m.text + "»";
    // Counts from Monday as 0, so "vendredi" prints wd=4. It is the weekday as written, which may
    // disagree with the date.
    if (m.weekday) out += " wd=" + std::to_string(*m.weekday);
    // French is the silent default. A row without lang= therefore claims that the language is
    // "fr", even for "tomorrow at noon", where no month or kept weekday points to another one.
    if (m.language != "fr") out += " lang=" + m.language;
    if (m.deadline) out += " deadline";
    if (m.year_written) out += " year";
    if (m.numeric) out += " numeric";
    return out;
}

// Keeps the order in which find_dates returns the mentions, so comparing whole vectors checks
// their number and order too.
std::vector<std::string> detect(std::string_view text, Date today, std::string_view language) {
    std::vector<std::string> out;
    for (const auto& m : find_dates(text, today, language)) out.push_back(describe(m));
    return out;
}

// One row of a table. An empty want says that the text must give no mention at all.
struct Case {
    const char* text;
    Date today;
    const char* language;
    std::vector<std::string> want;
};

// Tuesday 5 March 2024 unless a case says otherwise.
constexpr Date tuesday = 2024y / March / 5;

// EXPECT rather than ASSERT lets the remaining rows run after a failure. The rows have no names,
// so the message repeats the input that identifies them.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(detect(c.text, c.today, c.language), c.want)
            << "text: " << c.text << " today: " << iso(c.today) << " language: " << c.language;
}

// Past days, bare numbers, version-like strings and dates that do not exist must all stay silent.
// Several rows are near misses of texts that other tests accept: "le 12" alone is nothing, but
// "avant le 12" and "le 12 à 10 h" are dates, and "12.03" needs more around it while "12/03" does
// not.
TEST(FindDates, NothingToFind) {
    // The day count runs from 1 to 60: 0 and 61 are refused here, and 60 is accepted in the next
    // test. "29 février" with today in 2025 gives nothing, as the search does not go on to the
    // next leap year.
    run_cases({
        {"Rien à signaler.", tuesday, "fr", {}},
        {"", tuesday, "fr", {}},
        {"Je l'ai vu hier et avant-hier.", tuesday, "fr", {}},
        {"C'était mardi dernier, ou lundi de la semaine passée.", tuesday, "fr", {}},
        {"We met last Friday.", tuesday, "en", {}},
        {"Guten Morgen!", tuesday, "de", {}},
        {"lundi 3 jours", tuesday, "fr", {}},
        {"12.5 kg", tuesday, "fr", {}},
        {"12.03", tuesday, "fr", {}},
        {"12-03", tuesday, "fr", {}},
        {"réf. 2024-05-12-1", tuesday, "fr", {}},
        {"version 1.12.3", tuesday, "fr", {}},
        {"le 12", tuesday, "fr", {}},
        {"le 12:30", tuesday, "fr", {}},
        {"le 12-14", tuesday, "fr", {}},
        {"dans 61 jours", tuesday, "fr", {}},
        {"dans 0 jours", tuesday, "fr", {}},
        {"29 février", 2025y / January / 15, "fr", {}},
        {"29 février 2025", 2025y / January / 15, "fr", {}},
        {"l’altro ieri", tuesday, "it", {}},
    });
}

// Counted days are added to today across month and year ends: 60 days after 5 March is 4 May, and
// 3 days after 31 December 2024 is 3 January 2025. "Huit jours" is the French idiom for a week, so
// it adds 7 days and gives 12 March.
TEST(FindDates, RelativeDaysAndCounts) {
    // The part of the day in the date words also steers the time. "Ce soir à 8h" becomes 20:00,
    // but "ce matin à 14h" keeps 14:00 and "ce soir à midi" stays at 12:00. "Por la mañana" means
    // the morning, so its "mañana" must not be read as tomorrow.
    run_cases({
        {"demain", tuesday, "fr", {"demain => 2024-03-06"}},
        {"Après-demain", tuesday, "fr", {"Après-demain => 2024-03-07"}},
        {"ce soir à 8h", tuesday, "fr", {"ce soir => 2024-03-05 20:00 text=«ce soir à 8h»"}},
        {"ce matin à 14h", tuesday, "fr", {"ce matin => 2024-03-05 14:00 text=«ce matin à 14h»"}},
        {"ce soir à midi", tuesday, "fr", {"ce soir => 2024-03-05 12:00 text=«ce soir à midi»"}},
        {"dans 60 jours", tuesday, "fr", {"dans 60 jours => 2024-05-04"}},
        {"dans deux semaines", tuesday, "fr", {"dans deux semaines => 2024-03-19"}},
        {"dans huit jours", tuesday, "fr", {"dans huit jours => 2024-03-12"}},
        {"morgen", tuesday, "de", {"morgen => 2024-03-06"}},
        {"in drei Tagen", tuesday, "de", {"in drei Tagen => 2024-03-08"}},
        {"tomorrow at noon",
         tuesday,
         "en",
         {"tomorrow => 2024-03-06 12:00 text=«tomorrow at noon»"}},
        {"in 2 weeks", tuesday, "en", {"in 2 weeks => 2024-03-19"}},
        {"pasado mañana", tuesday, "es", {"pasado mañana => 2024-03-07"}},
        {"Buenos días, por la mañana", tuesday, "es", {}},
        {"dopodomani", tuesday, "it", {"dopodomani => 2024-03-07"}},
        {"overmorgen", tuesday, "nl", {"overmorgen => 2024-03-07"}},
        {"depois de amanhã", tuesday, "pt", {"depois de amanhã => 2024-03-07"}},
        {"pojutrze", tuesday, "pl", {"pojutrze => 2024-03-07"}},
        {"dans 3 jours", 2024y / December / 31, "fr", {"dans 3 jours => 2025-01-03"}},
    });
}

// The week ends on Friday, and today counts: on Friday 8 March 2024 the answer is that same day,
// while Saturday 9 and Sunday 10 March already move on to the 15th.
TEST(FindDates, EndsOfWeekAndMonth) {
    // The end of a month is its last calendar day, today included, so February gives 29 in 2024
    // and 28 in 2023.
    run_cases({
        {"fin de la semaine", 2024y / March / 8, "fr", {"fin de la semaine => 2024-03-08"}},
        {"fin de la semaine", 2024y / March / 9, "fr", {"fin de la semaine => 2024-03-15"}},
        {"fin de la semaine", 2024y / March / 10, "fr", {"fin de la semaine => 2024-03-15"}},
        {"fin de la semaine", tuesday, "fr", {"fin de la semaine => 2024-03-08"}},
        {"end of the week", 2024y / March / 4, "en", {"end of the week => 2024-03-08"}},
        {"fin du mois", 2024y / January / 31, "fr", {"fin du mois => 2024-01-31"}},
        {"fin de mois", 2024y / February / 3, "fr", {"fin de mois => 2024-02-29"}},
        {"Ende des Monats", 2024y / December / 31, "de", {"Ende des Monats => 2024-12-31"}},
        {"koniec miesiąca", 2023y / February / 10, "pl", {"koniec miesiąca => 2023-02-28"}},
    });
}

// A lone weekday means its next occurrence after today and is not reported as wd. A range such as
// "du lundi au vendredi" gives just its first day. "Next Friday" is the nearest one, 8 March,
// whereas "jeudi de la semaine prochaine" skips Thursday 7 March and gives the 14th.
TEST(FindDates, Weekdays) {
    // With a day number, the number decides and the weekday is merely reported. "Vendredi 1er"
    // gives 1 April 2024, a Monday, still with wd=4. "Friday the 31st" asked on 10 April gives 31
    // May, because April has no 31st.
    run_cases({
        // Same weekday as today: next week, never today.
        {"mardi", tuesday, "fr", {"mardi => 2024-03-12"}},
        {"lundi prochain", tuesday, "fr", {"lundi prochain => 2024-03-11"}},
        {"du lundi au vendredi", tuesday, "fr", {"lundi => 2024-03-11"}},
        {"jeudi de la semaine prochaine",
         tuesday,
         "fr",
         {"jeudi de la semaine prochaine => 2024-03-14"}},
        {"Dienstag nächster Woche", tuesday, "de", {"Dienstag nächster Woche => 2024-03-12"}},
        {"lundi", 2024y / December / 31, "fr", {"lundi => 2025-01-06"}},
        {"w ŚRODĘ", tuesday, "pl", {"ŚRODĘ => 2024-03-06"}},
        {"w przyszły poniedziałek o 9:30",
         tuesday,
         "pl",
         {"w przyszły poniedziałek => 2024-03-11 09:30 text=«w przyszły poniedziałek o 9:30»"}},
        {"na próxima sexta-feira às 14h",
         tuesday,
         "pt",
         {"na próxima sexta-feira => 2024-03-08 14:00 text=«na próxima sexta-feira às 14h»"}},
        {"Let's meet next Friday at 3pm",
         tuesday,
         "en",
         {"next Friday => 2024-03-08 15:00 text=«next Friday at 3pm»"}},
        {"el próximo lunes por la mañana a las 10",
         tuesday,
         "es",
         {"el próximo lunes => 2024-03-11 10:00 text=«el próximo lunes por la mañana a las "
          "10»"}},
        // A weekday and a day number: this month from today on, else next month.
        {"vendredi 8", tuesday, "fr", {"vendredi 8 => 2024-03-08 wd=4"}},
        {"vendredi 1er", tuesday, "fr", {"vendredi 1er => 2024-04-01 wd=4"}},
        {"vendredi 3", 2024y / December / 31, "fr", {"vendredi 3 => 2025-01-03 wd=4"}},
        {"Friday the 31st",
         2024y / April / 10,
         "en",
         {"Friday the 31st => 2024-05-31 wd=4 lang=en"}},
    });
}

// The language comes from the words found, not from the one asked for: "3 MÄRZ" is German even
// when French is asked. Where two languages spell a month alike, the asked one settles it, so "2
// de abril" is Portuguese or Spanish depending on the row.
TEST(FindDates, DayAndMonth) {
    // Without a written year, the day is first placed in today's year and moves to the next when
    // it is over 31 days past. The year before is not tried: on 15 January 2025, "20 décembre"
    // gives December 2025, although the last one was 26 days ago. A written year is kept, however
    // old the date.
    run_cases({
        {"lundi 12 mars", tuesday, "fr", {"lundi 12 mars => 2024-03-12 wd=0"}},
        {"Monday 12 March", tuesday, "fr", {"Monday 12 March => 2024-03-12 wd=0 lang=en"}},
        {"le 12 mars", tuesday, "fr", {"12 mars => 2024-03-12"}},
        {"3 MÄRZ", tuesday, "fr", {"3 MÄRZ => 2024-03-03 lang=de"}},
        {"3 sept", tuesday, "fr", {"3 sept => 2024-09-03"}},
        {"12 mar", tuesday, "en", {"12 mar => 2024-03-12"}},
        {"1er août 2025", tuesday, "fr", {"1er août 2025 => 2025-08-01 year"}},
        {"septembre 2025", tuesday, "fr", {}},
        // 31 days ago stays this year; 32 days ago moves to next year.
        {"3 février", tuesday, "fr", {"3 février => 2024-02-03"}},
        {"2 février", tuesday, "fr", {"2 février => 2025-02-02"}},
        {"30 novembre", 2024y / December / 31, "fr", {"30 novembre => 2024-11-30"}},
        {"29 novembre", 2024y / December / 31, "fr", {"29 novembre => 2025-11-29"}},
        {"5 janvier", 2024y / December / 31, "fr", {"5 janvier => 2025-01-05"}},
        {"20 décembre", 2025y / January / 15, "fr", {"20 décembre => 2025-12-20"}},
        {"29 février 2024", 2025y / January / 15, "fr", {"29 février 2024 => 2024-02-29 year"}},
        {"March 15th, 2024", tuesday, "en", {"March 15th, 2024 => 2024-03-15 lang=en year"}},
        {"am Montag, 11. März um 14 Uhr",
         tuesday,
         "de",
         {"Montag, 11. März => 2024-03-11 14:00 text=«Montag, 11. März um 14 Uhr» wd=0 lang=de"}},
        {"15 de marzo de 2024", tuesday, "es", {"15 de marzo de 2024 => 2024-03-15 lang=es year"}},
        {"giovedì 14 marzo alle 15",
         tuesday,
         "it",
         {"giovedì 14 marzo => 2024-03-14 15:00 text=«giovedì 14 marzo alle 15» wd=3 lang=it"}},
        {"vrijdag 15 maart om 10 uur",
         tuesday,
         "nl",
         {"vrijdag 15 maart => 2024-03-15 10:00 text=«vrijdag 15 maart om 10 uur» wd=4 lang=nl"}},
        {"2 de abril", tuesday, "pt", {"2 de abril => 2024-04-02 lang=pt"}},
        {"2 de abril", tuesday, "es", {"2 de abril => 2024-04-02 lang=es"}},
        {"5 maja", tuesday, "pl", {"5 maja => 2024-05-05 lang=pl"}},
    });
}

TEST(FindDates, AWrittenWeekdayTellsTheLanguageBeforeTheMonth) {
    // Months French spells the same way ("Oct", "novembre", "Mai") would otherwise win.
    constexpr Date october = 2026y / October / 1;
    // Several weekdays here contradict the date on purpose: 12 October 2026 is a Monday, yet
    // "Tuesday 12 Oct 2026" keeps that date with wd=1. The weekday selects the language and does
    // not shift the day. "12 Mai" lies more than 31 days before 1 October, so it moves to 2027.
    run_cases({
        {"See you Tuesday 12 Oct 2026.",
         october,
         "en",
         {"Tuesday 12 Oct 2026 => 2026-10-12 wd=1 lang=en year"}},
        {"See you Tuesday 12 Oct 2026.",
         october,
         "fr",
         {"Tuesday 12 Oct 2026 => 2026-10-12 wd=1 lang=en year"}},
        {"martedì 12 novembre 2026",
         october,
         "it",
         {"martedì 12 novembre 2026 => 2026-11-12 wd=1 lang=it year"}},
        {"Dienstag, 12. Mai", october, "de", {"Dienstag, 12. Mai => 2027-05-12 wd=1 lang=de"}},
        {"Friday 4 Dec", october, "en", {"Friday 4 Dec => 2026-12-04 wd=4 lang=en"}},
        {"lundi 12 Oct", october, "en", {"lundi 12 Oct => 2026-10-12 wd=0"}},
        // Without a recognised weekday the month still decides.
        {"12 Oct 2026", october, "en", {"12 Oct 2026 => 2026-10-12 year"}},
        {"12 October 2026", october, "fr", {"12 October 2026 => 2026-10-12 lang=en year"}},
    });
}

// The day comes first, so "12/03" is 12 March, and a two-digit year such as 25 means 2025. The
// year-first form sets year but not numeric, and a day that its month lacks, such as 31/04, is
// dropped rather than moved.
TEST(FindDates, NumericAndIsoDates) {
    run_cases({
        {"12/03", tuesday, "fr", {"12/03 => 2024-03-12 numeric"}},
        {"12.03.2025", tuesday, "fr", {"12.03.2025 => 2025-03-12 year numeric"}},
        {"le 12.03.", tuesday, "fr", {"12.03 => 2024-03-12 numeric"}},
        {"12.03 à 10 h", tuesday, "fr", {"12.03 => 2024-03-12 10:00 text=«12.03 à 10 h» numeric"}},
        {"pour le 12-03", tuesday, "fr", {"12-03 => 2024-03-12 deadline numeric"}},
        {"12/03/25", tuesday, "fr", {"12/03/25 => 2025-03-12 year numeric"}},
        {"2024-05-12", tuesday, "fr", {"2024-05-12 => 2024-05-12 year"}},
        {"2024-02-30", tuesday, "fr", {}},
        {"31/04", tuesday, "fr", {}},
    });
}

// A bare day number counts once a deadline word or a time stands with it. It then falls in this
// month if still ahead, else in the next: on 5 March "le 12" is 12 March, but "le 4" is 4 April.
TEST(FindDates, PrefixedDaysAndDeadlines) {
    // The date text keeps "le" or "bis zum" before a bare number, but drops "le" when a month
    // follows. A deadline belongs to its own date: in "avant le 8, puis le 12 mars" the second
    // mention has no flag.
    run_cases({
        {"avant le 12", tuesday, "fr", {"le 12 => 2024-03-12 deadline"}},
        {"le 12 à 10 h", tuesday, "fr", {"le 12 => 2024-03-12 10:00 text=«le 12 à 10 h»"}},
        {"le 4 à 10 h", tuesday, "fr", {"le 4 => 2024-04-04 10:00 text=«le 4 à 10 h»"}},
        {"avant le 2", 2024y / December / 31, "fr", {"le 2 => 2025-01-02 deadline"}},
        {"avant le 30", 2024y / January / 31, "fr", {}},  // 30 February does not exist
        {"Date limite : lundi", tuesday, "fr", {"lundi => 2024-03-11 deadline"}},
        {"à rendre avant le 12 mars", tuesday, "fr", {"12 mars => 2024-03-12 deadline"}},
        {"due by March 8", tuesday, "en", {"March 8 => 2024-03-08 lang=en deadline"}},
        {"bis zum 8.", tuesday, "de", {"bis zum 8. => 2024-03-08 deadline"}},
        // Ordered by where they stand, whichever pass found them.
        {"avant le 8, puis le 12 mars",
         tuesday,
         "fr",
         {"le 8 => 2024-03-08 deadline", "12 mars => 2024-03-12"}},
        {"rdv à 14h le 12 mars et demain",
         tuesday,
         "fr",
         {"12 mars => 2024-03-12 14:00 text=«à 14h le 12 mars»", "demain => 2024-03-06"}},
    });
}

TEST(FindDates, LanguageList) {
    // French first, then the asked language, then every other one in the order of the list.
    const std::vector<std::string> all(util::language_codes.begin(), util::language_codes.end());
    // Both calls can equal the plain list because it starts with "fr" and then "en". An unknown
    // code such as "xx" adds nothing and leaves the order as it is.
    EXPECT_EQ(date_languages("fr"), all);
    EXPECT_EQ(date_languages("en"), all);
    EXPECT_EQ(date_languages("xx"), all);
    for (std::string_view code : util::language_codes) {
        std::vector<std::string> expected{"fr"};
        // French already stands first, so it must not be added again. For "pt" the result starts
        // with fr, pt and goes on with the others in list order.
        if (code != "fr") expected.emplace_back(code);
        for (const auto& c : all)
            if (c != "fr" && c != code) expected.push_back(c);
        EXPECT_EQ(date_languages(code), expected) << code;
    }
}

TEST(FindDates, MentionFields) {
    auto found = find_dates("Rendez-vous LUNDI 1er avril à 9h30.", 2024y / March / 20, "fr");
    // ASSERT stops the test here, since indexing an empty result would be undefined. The reference
    // taken next points into found, so it must not be used after found is assigned again below.
    ASSERT_EQ(found.size(), 1u);
    const auto& m = found[0];
    EXPECT_EQ(m.text, "LUNDI 1er avril à 9h30");
    // The texts keep the case of the input, and the date text stops where the time begins.
    EXPECT_EQ(m.date_text, "LUNDI 1er avril");
    EXPECT_EQ(m.weekday_text, "LUNDI");
    EXPECT_EQ(m.day_text, "1er");
    EXPECT_EQ(m.language, "fr");
    EXPECT_EQ(m.time, (TimeOfDay{9, 30}));
    EXPECT_EQ(m.date, 2024y / April / 1);
    EXPECT_EQ(m.weekday, 0);
    EXPECT_FALSE(m.deadline);
    EXPECT_FALSE(m.year_written);
    EXPECT_FALSE(m.numeric);

    // A lone weekday only computes the date: nothing to contradict.
    found = find_dates("jeudi", 2024y / March / 20, "fr");
    ASSERT_EQ(found.size(), 1u);
    // These three check that a value is absent. A Monday, stored as 0, would still count as
    // present.
    EXPECT_FALSE(found[0].weekday);
    EXPECT_FALSE(found[0].weekday_text);
    EXPECT_FALSE(found[0].day_text);
}

TEST(FindDates, GluedToNumber) {
    const std::string t = "2024-05-12-1";
    // The two numbers are the start and the end, exclusive, of the candidate. Here bytes 0 to 10
    // hold "2024-05-12" and "-1" follows, so it is a piece of a longer number.
    EXPECT_TRUE(glued_to_number(t, 0, 10));
    EXPECT_TRUE(glued_to_number("1.12.3", 0, 4));
    EXPECT_TRUE(glued_to_number("a 5.12/03", 4, 9));   // "5." before
    EXPECT_TRUE(glued_to_number("712/03", 1, 6));      // a digit right before
    EXPECT_FALSE(glued_to_number("le 12/03.", 3, 8));  // "." at the end of the text
    EXPECT_FALSE(glued_to_number("12/03", 0, 5));
    // A dash before the candidate is harmless when a letter, not a digit, stands in front of it.
    EXPECT_FALSE(glued_to_number("x-12/03", 2, 7));
}

TEST(FindDates, ArbitraryTextNeverBreaks) {
    const std::vector<std::string> texts = {
        std::string("\xff\xfe le 12 mars", 14),  // not UTF-8: nothing
        std::string(5000, ' ') + "demain",
        std::string(3000, '1') + "/03",
        "١٢/٠٣ et ١٢ mars ٢٠٢٤",  // other scripts' digits
        "le 12\n\n\n",
        "12 mars à",
        "à",
    };
    // The results are dropped because this loop just proves that each call returns without
    // crashing or throwing.
    for (const auto& t : texts) (void)find_dates(t, tuesday, "fr");
    // Bytes that are not UTF-8 reject the whole text, even though "le 12 mars" is readable in it.
    // The next check shows that 5000 leading blanks do not hide a date.
    EXPECT_TRUE(find_dates(texts[0], tuesday, "fr").empty());
    EXPECT_EQ(detect(texts[1], tuesday, "fr"), std::vector<std::string>{"demain => 2024-03-06"});
}

}  // namespace
}  // namespace lumova::detect
