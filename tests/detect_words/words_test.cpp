#include "detect_words/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::detect {
namespace {

using namespace std::chrono;

TEST(DateWords, LanguageWordsMapsExactCodesOnly) {
    EXPECT_EQ(language_words("en").weekdays[0], "Monday");
    EXPECT_EQ(language_words("pl").months[0], "stycznia");
    EXPECT_EQ(language_words("fr").weekdays[0], "lundi");
    for (auto code : {"EN", "eng", "", "xx", "Fr"})
        EXPECT_EQ(language_words(code).weekdays[0], "lundi");
}

TEST(DateWords, RecordsKeepTheirInvariants) {
    for (auto code : language_codes) {
        const auto& w = language_words(code);
        for (const auto& f : w.weekday_forms) {
            EXPECT_GE(f.weekday, 0);
            EXPECT_LE(f.weekday, 6);
        }
        for (const auto& n : w.number_words) {
            EXPECT_GE(n.value, 1u);
            EXPECT_LE(n.value, 5u);
        }
        for (const auto& r : w.relative_days)
            if (r.kind != RelativeKind::Days) EXPECT_EQ(r.day_offset, 0);
    }
    // A few entries from each end of the tables, as the languages write them.
    EXPECT_EQ(language_words("de").weekday_forms[0].text, "Sonnabend");
    EXPECT_EQ(language_words("pl").weekday_forms.back().text, "niedzieli");
    EXPECT_EQ(language_words("fr").relative_days.back().word, "fin de mois");
    EXPECT_EQ(language_words("en").relative_days.size(), 16u);
    EXPECT_EQ(language_words("pt").meeting_words.back(), "videoconferência");
    EXPECT_EQ(language_words("nl").deadline_prefixes[0], "vóór");
    EXPECT_EQ(language_words("it").time_connectors[4], "all'");
    EXPECT_TRUE(language_words("fr").hour_words.empty());
    EXPECT_EQ(language_words("es").day_part_words[8].day_part, DayPart::Afternoon);
}

TEST(DateWords, NormalizeDateText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \tAPRÈS-DEMAIN  ", "apres-demain"},
        {"l\u2019altro  ieri", "l'altro ieri"},
        {"Straße", "straße"},
        {"", ""},
        {" \t\n ", ""},
        {"ŚRODĘ", "srode"},
        {"Źdźbło Łódź", "zdzblo lodz"},
        {"Ñandú ÇA", "nandu ca"},
        {"ΟΔΟΣ", "οδος"},  // full lower-casing: final sigma
        {"přítel ý", "přitel ý"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_date_text(in), want) << in;
    EXPECT_EQ(normalize_date_text("l\u2019altro  ieri"), normalize_date_text("l'altro ieri"));
}

TEST(DateWords, WeekdayOfWord) {
    std::vector<std::string_view> fr_en = {"fr", "en"};
    auto hit = weekday_of_word("MERCREDI", fr_en);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->weekday, 2);
    EXPECT_EQ(hit->language, "fr");

    std::vector<std::string_view> fr_pl = {"fr", "pl"};
    hit = weekday_of_word("środę", fr_pl);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->weekday, 2);
    EXPECT_EQ(hit->language, "pl");

    std::vector<std::string> fr_es_pt = {"fr", "es", "pt"};
    hit = weekday_of_word("sabado", fr_es_pt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->weekday, 5);
    EXPECT_EQ(hit->language, "es");

    std::vector<std::string_view> all(language_codes.begin(), language_codes.end());
    EXPECT_FALSE(weekday_of_word("lun.", all));
    EXPECT_FALSE(weekday_of_word("Monday", fr_pl));
    hit = weekday_of_word("Sonnabend", all);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->weekday, 5);
    EXPECT_EQ(hit->language, "de");
    hit = weekday_of_word("quinta", all);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->weekday, 3);
    EXPECT_EQ(hit->language, "pt");
}

TEST(DateWords, DayPartOf) {
    EXPECT_EQ(day_part_of("de l\u2019après-midi"), DayPart::Afternoon);
    EXPECT_EQ(day_part_of("Morgen"), DayPart::Morning);
    EXPECT_EQ(day_part_of("noche"), DayPart::NoDayPart);
    EXPECT_EQ(day_part_of("POR LA NOCHE"), DayPart::Afternoon);
    EXPECT_EQ(day_part_of("'s  avonds"), DayPart::Afternoon);
    EXPECT_EQ(day_part_of("rano"), DayPart::Morning);
    EXPECT_EQ(day_part_of(""), DayPart::NoDayPart);
}

TEST(DateWords, WeekdayNumberAndDays) {
    EXPECT_EQ(weekday_number(2026y / March / 2), 0);  // a Monday
    EXPECT_EQ(weekday_number(2026y / March / 8), 6);  // a Sunday
    EXPECT_EQ(add_days(2025y / December / 31, 1), 2026y / January / 1);
    EXPECT_EQ(add_days(2024y / March / 1, -1), 2024y / February / 29);
}

TEST(DateWords, FormatDayMonth) {
    struct Case {
        const char* language;
        Date date;
        bool with_year;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"fr", 2026y / March / 1, true, "1er mars 2026"},
        {"fr", 2026y / March / 12, false, "12 mars"},
        {"de", 2026y / March / 1, true, "1. März 2026"},
        {"de", 2026y / March / 12, false, "12. März"},
        {"es", 2026y / May / 5, false, "5 de mayo"},
        {"es", 2026y / May / 5, true, "5 de mayo de 2026"},
        {"pt", 2026y / December / 25, true, "25 de dezembro de 2026"},
        {"en", 2026y / March / 1, true, "1 March 2026"},
        {"en", 2026y / March / 1, false, "1 March"},
        {"it", 2026y / August / 15, false, "15 agosto"},
        {"nl", 2026y / October / 3, true, "3 oktober 2026"},
        {"pl", 2026y / October / 3, false, "3 października"},
        {"xx", 2026y / April / 1, false, "1 avril"},
        {"EN", 2026y / April / 1, false, "1 avril"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_day_month(c.language, c.date, c.with_year), c.want) << c.language;
}

}  // namespace
}  // namespace lumova::detect
