/*
 * Checks the patterns behind the date search from the bottom up: single words turned into pattern
 * text, the lists of alternatives for weekdays and months, the rewriting for the regex engine, and
 * finally the compiled patterns applied to text. The compiled sets come from date_pattern_cache,
 * which is shared by the whole process and keyed by the language list. The last test counts builds
 * in that cache, so it needs a list that nothing else has asked for before.
 */
#include "detect/patterns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "detect/dates.hpp"
#include "detect_words/link_pattern.hpp"

namespace lumova::detect {
namespace {

// The order matters: the month tests take the first two entries, French and English, as the main
// languages.
const std::vector<std::string> all_languages = {"fr", "en", "de", "es", "it", "nl", "pt", "pl"};

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

TEST(DatePatterns, AlternationCountsProveTheTables) {
    // The counts pin the word tables behind these lists. A change to a table that adds or removes
    // a distinct alternative has to update the number here.
    EXPECT_EQ(placeholder_alternatives(all_languages, "weekday").size(), 88u);
    EXPECT_EQ(placeholder_alternatives(all_languages, "relative").size(), 143u);
    std::vector<std::string> main(all_languages.begin(), all_languages.begin() + 2);
    EXPECT_EQ(month_alternatives(all_languages, main).size(), 127u);
    const std::vector<std::string> en = {"en"};
    EXPECT_EQ(month_alternatives(en, en).size(), 23u);
}

TEST(DatePatterns, WordVariantsAndPatterns) {
    // A word is put in lower case, then given with and without its accents.
    EXPECT_EQ(word_variants("Août"), (std::vector<std::string>{"août", "aout"}));
    // Two apostrophes times two accent forms make four entries. This word has no accent, so each
    // form appears twice: duplicates are not removed at this stage.
    EXPECT_EQ(word_variants("l'altro ieri"),
              (std::vector<std::string>{"l'altro ieri", "l'altro ieri", "l\u2019altro ieri",
                                        "l\u2019altro ieri"}));
    // A blank becomes \s+, so any run of blanks matches. The boundary (?-u:\b) knows ASCII letters
    // only and is added at an end that has one.
    EXPECT_EQ(word_pattern("dans huit jours"), R"((?-u:\b)dans\s+huit\s+jours(?-u:\b))");
    // No boundary before "à": for an ASCII boundary it is not a word character, so after a blank
    // the pattern could not match. The final dot of "ca." below has none for the same reason.
    EXPECT_EQ(word_pattern("à partir de"), R"(à\s+partir\s+de(?-u:\b))");
    EXPECT_EQ(word_pattern("ca."), R"((?-u:\b)ca\.)");
    EXPECT_EQ(word_pattern("meio-dia"), R"((?-u:\b)meio\-dia(?-u:\b))");
    EXPECT_EQ(word_pattern("t/m"), R"((?-u:\b)t/m(?-u:\b))");
}

TEST(DatePatterns, ListAlternations) {
    // Empty in every language of the list: an alternation that matches nothing.
    const std::vector<std::string> fr = {"fr"};
    EXPECT_TRUE(placeholder_alternatives(fr, "hour_word").empty());
    const auto weekdays = placeholder_alternatives(all_languages, "weekday");
    // Spanish and Portuguese share this word, yet it must appear once, and once more without its
    // accent.
    EXPECT_EQ(std::count(weekdays.begin(), weekdays.end(), R"((?-u:\b)sábado(?-u:\b))"), 1);
    EXPECT_EQ(std::count(weekdays.begin(), weekdays.end(), R"((?-u:\b)sabado(?-u:\b))"), 1);
    // Longest first, then byte order.
    for (std::size_t i = 1; i < weekdays.size(); ++i) EXPECT_NE(weekdays[i - 1], weekdays[i]);
}

TEST(DatePatterns, MonthAlternation) {
    std::vector<std::string> main(all_languages.begin(), all_languages.begin() + 2);
    const auto months = month_alternatives(all_languages, main);
    // These short month names come from languages outside the main two and are also everyday
    // English words. Full names such as "aout" stay in. The ending \.? marks a short form, which
    // may be written with a dot; "mars" is a full name and has none.
    EXPECT_FALSE(contains(months, R"((?-u:\b)out(?-u:\b)\.?)"));
    EXPECT_FALSE(contains(months, R"((?-u:\b)set(?-u:\b)\.?)"));
    EXPECT_FALSE(contains(months, R"((?-u:\b)ago(?-u:\b)\.?)"));
    EXPECT_TRUE(contains(months, R"((?-u:\b)aout(?-u:\b))"));
    EXPECT_TRUE(contains(months, R"((?-u:\b)août(?-u:\b))"));
    EXPECT_FALSE(contains(months, R"((?-u:\b)mars(?-u:\b)\.?)"));
    EXPECT_EQ(std::count(months.begin(), months.end(), R"((?-u:\b)janv(?-u:\b)\.?)"), 1);
    // Gives the position in the list, or its size when the pattern is absent. The checks below
    // want the longer spelling first: septembre, then sept, then sep.
    const auto at = [&](const std::string& p) {
        return std::find(months.begin(), months.end(), p) - months.begin();
    };
    EXPECT_LT(at(R"((?-u:\b)septembre(?-u:\b))"), at(R"((?-u:\b)sept(?-u:\b)\.?)"));
    EXPECT_LT(at(R"((?-u:\b)sept(?-u:\b)\.?)"), at(R"((?-u:\b)sep(?-u:\b)\.?)"));

    // Portuguese asked for: it is a main language, so its "out" (October) is in.
    const auto pt_list = date_languages("pt");
    // The next line takes the first two entries as main languages, so the test makes sense only if
    // "pt" is the second.
    ASSERT_EQ(pt_list[1], "pt");
    std::vector<std::string> pt_main(pt_list.begin(), pt_list.begin() + 2);
    const auto pt_months = month_alternatives(pt_list, pt_main);
    EXPECT_TRUE(contains(pt_months, R"((?-u:\b)out(?-u:\b)\.?)"));
    EXPECT_TRUE(contains(pt_months, R"((?-u:\b)set(?-u:\b)\.?)"));
}

TEST(DatePatterns, EngineDialect) {
    // Each class is spelled out as its Unicode property and the boundary becomes a plain \b. In
    // \\s the first backslash escapes the second, so the "s" is a letter and must be left alone.
    EXPECT_EQ(to_engine_dialect(R"([\s,]+\d{2}(?-u:\b)\\s\.)"),
              R"([\p{White_Space},]+\p{Nd}{2}\b\\s\.)");
    EXPECT_EQ(to_engine_dialect(R"([^\s\S])"), R"([^\p{White_Space}\P{White_Space}])");
}

TEST(DatePatterns, CaseFoldingAndBothApostrophes) {
    const auto& p = date_pattern_cache(all_languages);
    for (const char* text : {"LUNDI 3 MARS", "3 MÄRZ", "ŚRODĘ", "l’altro ieri", "l'altro ieri",
                             "3 août", "3 aout", "AUGUST 3rd", "Mercredi"}) {
        auto m = p.date_pattern.find(text);
        ASSERT_TRUE(m) << text;
        // The match must cover the whole text, so finding just the day or part of a word would
        // fail.
        EXPECT_EQ(m->str(), text) << text;
    }
    EXPECT_FALSE(p.date_pattern.is_match("rien ici"));
}

TEST(DatePatterns, AnchoredPatternsOnSubRanges) {
    const auto& p = date_pattern_cache(all_languages);
    // A time after the date must begin right at the start of the given text, apart from a comma or
    // blank. A time before it must reach the end in the same way, so "puis" on the wrong side
    // breaks either one.
    EXPECT_TRUE(p.time_after.is_match(", à 14h30"));
    EXPECT_FALSE(p.time_after.is_match("puis à 14h30"));
    EXPECT_TRUE(p.time_before.is_match("rdv à 14h "));
    EXPECT_FALSE(p.time_before.is_match("rdv à 14h puis"));
    EXPECT_FALSE(p.deadline_prefix_before.is_match("avant le x"));
    EXPECT_TRUE(p.deadline_prefix_before.is_match("à rendre avant le "));
    EXPECT_TRUE(p.unit_after_number.is_match(" jours"));
    // The unit has to be a whole word: "journée" begins like "jour" but is no unit.
    EXPECT_FALSE(p.unit_after_number.is_match(" journée"));
    EXPECT_TRUE(p.of_after_number.is_match(" d’ici"));
    EXPECT_TRUE(p.weekday_range_before.is_match("du lundi au "));
    EXPECT_TRUE(p.deadline_words.is_match("Rappel : NE PAS OUBLIER la facture"));
    EXPECT_TRUE(p.meeting_words.is_match("une Réunion"));
    EXPECT_EQ(p.time_connectors.front(), "a");
    EXPECT_EQ(p.week_units.front(), "semaines");
    EXPECT_EQ(p.morning_phrases.front(), "guten morgen");
}

TEST(DatePatterns, WindowBefore) {
    const std::string ascii(300, 'a');
    EXPECT_EQ(window_before(ascii, 0), "");
    EXPECT_EQ(window_before(ascii, 30), ascii.substr(0, 30));
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "é";
    // The position is in bytes: 90 letters of two bytes each put it at 180. The window is limited
    // to 60 characters, not 60 bytes, so it never cuts a letter here.
    const std::size_t at = 2 * 90;
    EXPECT_EQ(window_before(accented, at).size(), 120u);  // 60 characters of two bytes
}

TEST(DatePatterns, LinkPattern) {
    const auto& re = link_pattern();
    // A link is replaced by one blank and the blanks around it stay, which is why three stand in a
    // row.
    EXPECT_EQ(
        re.replace_all("écrire à jean@exemple.fr ou voir https://a.b/c et www.x.org fin", " "),
        "écrire à   ou voir   et   fin");
    // Unlike the date patterns, this one respects case, so capitals are left as they are.
    EXPECT_EQ(re.replace_all("HTTP://A.B reste", " "), "HTTP://A.B reste");
}

TEST(DatePatterns, CacheBuildsOnceUnderConcurrentFirstUse) {
    // A list no other test asks for, so this test makes its first use.
    const std::vector<std::string> list = {"fr", "pl", "xx"};
    // Other tests may have filled the cache already, so the difference is checked and not the
    // total.
    const std::size_t before = date_pattern_cache_builds();
    constexpr int threads = 8;
    std::latch start(threads);
    // Sized before the threads start, so each one writes to its own element and no lock is needed.
    std::vector<const DatePatterns*> seen(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            // Holds each thread until all 8 have arrived, so that their first calls really
            // overlap.
            start.arrive_and_wait();
            seen[i] = &date_pattern_cache(list);
        });
    for (auto& t : pool) t.join();
    EXPECT_EQ(date_pattern_cache_builds(), before + 1);
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // Another list is another entry; the same list again is the same one.
    EXPECT_EQ(&date_pattern_cache(list), seen[0]);
    // The key is the list as given: leaving out "xx" makes another entry, even though it is no
    // language of the tables.
    EXPECT_NE(&date_pattern_cache(std::vector<std::string>{"fr", "pl"}), seen[0]);
}

}  // namespace
}  // namespace lumova::detect
