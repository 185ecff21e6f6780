/*
 * Checks how a UI language is chosen, stored and named, and how times and dates are worded in it.
 * The UI language is state shared by the whole process, so a test that sets it holds a
 * UiLanguageGuard, which puts the previous code back when its scope ends. The system-language
 * tests depend on four environment variables instead, and their fixture saves, clears and restores
 * these around each test. Where a test walks a table of cases, a new case is one more row.
 */
#include "i18n/language.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "i18n/local_format.hpp"
#include "i18n/ui_language_guard.hpp"

namespace lumova::i18n {
namespace {

using namespace std::chrono;
using testing::UiLanguageGuard;

// A refused code leaves the stored one as it was: after "xx", "PL" and "" the language is still
// "pl". Codes are matched exactly, so "PL" is refused here although normalize_language_code turns
// it into "pl".
TEST(UiLanguage, AcceptsOnlyTheEightCodes) {
    UiLanguageGuard guard("fr");
    EXPECT_TRUE(set_ui_language("pl"));
    EXPECT_EQ(ui_language(), "pl");
    EXPECT_FALSE(set_ui_language("xx"));
    EXPECT_FALSE(set_ui_language("PL"));
    EXPECT_FALSE(set_ui_language(""));
    EXPECT_EQ(ui_language(), "pl");
    // The stored code is one of the constants, never the caller's text.
    std::string outside = "de";
    set_ui_language(outside);
    // The new text has the same length and lands in the same buffer, so a view kept of the
    // caller's string would now read "zz".
    outside = "zz";
    EXPECT_EQ(ui_language(), "de");
}

// Case is folded and whatever follows the first two bytes is ignored, so "fra" gives "fr". The two
// bytes must still form a supported code: "POSIX" would give "po" and "nb_NO" gives "nb", so both
// end as nullopt, as does a text shorter than two bytes.
TEST(NormalizeLanguageCode, TakesTheFirstTwoBytes) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"fr_FR.UTF-8", "fr"}, {"FR", "fr"},     {"fra", "fr"},   {"pt-BR", "pt"},
        {"PT_br", "pt"},       {"en", "en"},     {"De", "de"},    {"es_ES@euro", "es"},
        {"it", "it"},          {"nl_BE", "nl"},  {"pl", "pl"},    {"", std::nullopt},
        {"e", std::nullopt},   {"C", std::nullopt}, {"C.UTF-8", std::nullopt},
        {"nb_NO", std::nullopt}, {"POSIX", std::nullopt},
        // Two bytes that end inside a character are no code.
        {"f\xc3\xa9", std::nullopt},
        {"\xc3\xa9n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_language_code(text), expected) << text;
}

// Keeps the locale of the machine that runs the tests out of the results. A variable that was set
// to an empty text is saved as such and comes back empty, while one that was unset stays unset.
class SystemLanguage : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names) {
            // The value is copied into a std::string before unsetenv, because the pointer from
            // getenv need not stay valid once the environment changes.
            if (const char* value = std::getenv(name)) saved_[name] = value;
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : names) {
            unsetenv(name);
            // The variable has just been unset, so one that only the test had set disappears here.
            if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
        }
    }
    static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> saved_;
};

// The variables are consulted in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and one without a
// usable code passes the turn to the next. LANGUAGE may hold a list: in "nb:de" the first entry is
// not supported, so "de" wins before LANG is looked at. "C", "POSIX" and unknown codes are passed
// over, and "en" is the answer when nothing is left.
TEST_F(SystemLanguage, TakesTheFirstUsableLocale) {
    // A null field means the variable is unset and "" means it is set but empty; both are passed
    // over.
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::string_view expected;
    };
    const Case cases[] = {
        {"nb:de", nullptr, nullptr, "fr_FR.UTF-8", "de"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
        {"", "", "", "pt_PT.UTF-8", "pt"},
        {"nb:sv::", "it_IT.UTF-8", "pl_PL.UTF-8", "fr_FR.UTF-8", "it"},
        {nullptr, "C", "pl_PL.UTF-8", "fr_FR.UTF-8", "pl"},
        {"es_ES:fr_FR", nullptr, nullptr, "de_DE.UTF-8", "es"},
        {"xx:yy", "POSIX", "C", "C", "en"},
    };
    for (const auto& c : cases) {
        // Each row starts from four unset variables, or a null field would inherit the value of
        // the row before.
        for (const char* name : names) unsetenv(name);
        if (c.language) setenv("LANGUAGE", c.language, 1);
        if (c.lc_all) setenv("LC_ALL", c.lc_all, 1);
        if (c.lc_messages) setenv("LC_MESSAGES", c.lc_messages, 1);
        if (c.lang) setenv("LANG", c.lang, 1);
        EXPECT_EQ(detect_system_language(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
    }
}

// The setting may carry a region, as "de-DE" does. An unknown, empty or absent setting falls back
// to the system language, which is "it" here through LANG.
TEST_F(SystemLanguage, SettingComesFirstWhenItNamesACode) {
    setenv("LANG", "it_IT.UTF-8", 1);
    EXPECT_EQ(choose_ui_language("de-DE"), "de");
    EXPECT_EQ(choose_ui_language("xx"), "it");
    EXPECT_EQ(choose_ui_language(""), "it");
    EXPECT_EQ(choose_ui_language(std::nullopt), "it");
}

// Unlike the locale functions, this one does no normalising: "EN" and "fra" count as unknown and
// get the fallback.
TEST(LanguageName, GivesTheFrenchNameOrFrancais) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"fr", "français"},   {"en", "anglais"},    {"es", "espagnol"}, {"de", "allemand"},
        {"it", "italien"},    {"nl", "néerlandais"}, {"pt", "portugais"}, {"pl", "polonais"},
        {"xx", "français"},   {"", "français"},     {"fra", "français"}, {"EN", "français"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(get_language_name(code), name) << code;
}

// The label is compared with the French name of the UI language, so under "en" the label "anglais"
// is no difference. Only letter case is forgiven; a trailing blank makes the label differ.
TEST(DiffersFromUiLanguage, ComparesTheLowerCasedLabel) {
    {
        UiLanguageGuard guard("en");
        EXPECT_FALSE(differs_from_ui_language("anglais"));
        EXPECT_FALSE(differs_from_ui_language("Anglais"));
        EXPECT_FALSE(differs_from_ui_language("ANGLAIS"));
        EXPECT_TRUE(differs_from_ui_language("français"));
        EXPECT_TRUE(differs_from_ui_language("anglais "));
    }
    {
        UiLanguageGuard guard("fr");
        // Ç takes two bytes in UTF-8, so lower-casing ASCII letters alone would leave it as it is
        // and report a difference.
        EXPECT_FALSE(differs_from_ui_language("FRANÇAIS"));
        EXPECT_TRUE(differs_from_ui_language("anglais"));
    }
    {
        UiLanguageGuard guard("nl");
        EXPECT_FALSE(differs_from_ui_language("NÉERLANDAIS"));
    }
}

// The input is seconds since midnight: 32700 is 9 × 3600 + 300, hence "9 h 05". French leaves out
// the minutes when they are zero. Leftover seconds are dropped and not rounded: 32459 is 9:00:59
// and stays "9 h", and 86399 stays at 23:59.
TEST(FormatTimeLocal, FrenchHoursOrColonElsewhere) {
    struct Case {
        std::uint32_t seconds;
        std::string_view french;
        std::string_view other;
    };
    const Case cases[] = {
        {32400, "9 h", "9:00"},       {32700, "9 h 05", "9:05"}, {50400, "14 h", "14:00"},
        {52200, "14 h 30", "14:30"},  {0, "0 h", "0:00"},        {86399, "23 h 59", "23:59"},
        {32459, "9 h", "9:00"},
    };
    for (const auto& c : cases) {
        {
            UiLanguageGuard guard("fr");
            EXPECT_EQ(format_time_local(c.seconds), c.french);
        }
        for (auto code : {"en", "de", "es", "it", "nl", "pt", "pl"}) {
            UiLanguageGuard guard(code);
            EXPECT_EQ(format_time_local(c.seconds), c.other) << code;
        }
    }
}

// The dates carry no weekday, so the formatter has to work it out from year, month and day. The
// first of the month has its own column because French writes "1er" there and a plain number on
// the 3rd and 16th.
TEST(FormatDateLocal, WordsTheDateInEachLanguage) {
    const detect::Date monday_3_march{year{2025}, March, day{3}};
    const detect::Date saturday_1_march{year{2025}, March, day{1}};
    const detect::Date sunday_16_november{year{2025}, November, day{16}};
    struct Case {
        std::string_view code;
        std::string_view monday_3_march;
        std::string_view saturday_1_march;
        std::string_view sunday_16_november;
    };
    const Case cases[] = {
        {"fr", "lundi 3 mars", "samedi 1er mars", "dimanche 16 novembre"},
        {"en", "Monday 3 March", "Saturday 1 March", "Sunday 16 November"},
        {"de", "Montag, 3. März", "Samstag, 1. März", "Sonntag, 16. November"},
        {"es", "lunes 3 de marzo", "sábado 1 de marzo", "domingo 16 de noviembre"},
        {"it", "lunedì 3 marzo", "sabato 1 marzo", "domenica 16 novembre"},
        {"nl", "maandag 3 maart", "zaterdag 1 maart", "zondag 16 november"},
        {"pt", "segunda-feira, 3 de março", "sábado, 1 de março", "domingo, 16 de novembro"},
        {"pl", "poniedziałek, 3 marca", "sobota, 1 marca", "niedziela, 16 listopada"},
    };
    for (const auto& c : cases) {
        UiLanguageGuard guard(c.code);
        EXPECT_EQ(format_date_local(monday_3_march), c.monday_3_march);
        EXPECT_EQ(format_date_local(saturday_1_march), c.saturday_1_march);
        EXPECT_EQ(format_date_local(sunday_16_november), c.sunday_16_november);
    }
}

}  // namespace
}  // namespace lumova::i18n
