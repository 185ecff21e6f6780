// Every helper kept per language answers each code of util::language_codes with that language's
// own rows, never with French's by default. Tables checked at compile time fail the build for a
// code without its row; the lookups that fall back to French for an unknown code are caught here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "actions/text_kinds.hpp"
#include "detect_words/words.hpp"
#include "dictation/transcription.hpp"
#include "i18n/frequent_words.hpp"
#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "i18n/local_format.hpp"
#include "i18n/practice.hpp"
#include "i18n/translate.hpp"
#include "i18n/ui_language_guard.hpp"
#include "util/languages.hpp"

namespace lumova {
namespace {

using i18n::testing::UiLanguageGuard;

// Never asked: the texts below are too short for the identifier.
class NoIdentifier : public i18n::LanguageIdentifier {
public:
    std::optional<i18n::Identification> identify(std::string_view) const override {
        ADD_FAILURE() << "the identifier was asked";
        return std::nullopt;
    }
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST(EveryLanguage, EachPerLanguageHelperHasTheLanguagesOwnRows) {
    using detect::Date;
    using namespace std::chrono;
    const Date first_of_march{year(2026), month(3), day(1)};  // a Sunday
    const std::vector<std::string> vocabulary = {"Lumova"};
    std::set<std::string_view> names, speakers;
    std::set<std::string> headers;

    for (const std::string_view code : util::language_codes) {
        SCOPED_TRACE(code);
        const bool french = code == util::language_codes[0];

        // UI language, names, translations, practice letter.
        EXPECT_EQ(i18n::normalize_language_code(code), code);
        UiLanguageGuard guard(code);
        ASSERT_EQ(i18n::ui_language(), code);
        const std::string_view name = i18n::get_language_name(code);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(i18n::get_ui_language_name(), name);
        EXPECT_EQ(i18n::translate("Quitter lumova") == "Quitter lumova", french);
        EXPECT_FALSE(i18n::practice_letter(code).empty());
        EXPECT_EQ(i18n::practice_letter(code) == i18n::practice_letter("fr"), french);

        // Language detection.
        const auto detected = i18n::detected_language_of_code(code);
        ASSERT_TRUE(detected.has_value());
        EXPECT_EQ(i18n::detected_language_code(*detected), code);
        const auto index = static_cast<std::size_t>(*detected);
        EXPECT_FALSE(i18n::frequent_words(index).empty());
        EXPECT_EQ(i18n::frequent_words(index).data() == i18n::frequent_words(0).data(), french);
        EXPECT_EQ(i18n::detect_language("trois mots ici", NoIdentifier()), detected);
        if (!french) EXPECT_EQ(i18n::get_detected_language_name(detected), name);

        // Date words and dates written out.
        const detect::LanguageWords& words = detect::language_words(code);
        EXPECT_EQ(&words == &detect::language_words("fr"), french);
        const std::string_view only[] = {code};
        const auto hit = detect::weekday_of_word(words.weekdays[2], only);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->weekday, 2);
        EXPECT_EQ(hit->language, code);
        const std::string day_month = detect::format_day_month(code, first_of_march, true);
        EXPECT_TRUE(contains(day_month, words.months[2])) << day_month;
        EXPECT_TRUE(contains(day_month, "2026")) << day_month;
        const std::string written = i18n::format_date_local(first_of_march);
        EXPECT_TRUE(written.starts_with(words.weekdays[6])) << written;
        EXPECT_TRUE(contains(written, words.months[2])) << written;
        EXPECT_FALSE(i18n::format_time_local(9 * 3600 + 5 * 60).empty());

        // Text kinds: the second person of the language.
        ASSERT_NE(actions::second_person_pattern(code), nullptr);
        EXPECT_FALSE(actions::second_person_pattern_text(code).empty());

        // Dictation: the speaker's language and the vocabulary label.
        const std::string_view speaker = dictation::speaker_language_name(code);
        EXPECT_TRUE(speakers.insert(speaker).second) << speaker;
        EXPECT_EQ(speaker == "French", french);
        const std::string header = dictation::vocabulary_header_text(vocabulary, code);
        EXPECT_TRUE(contains(header, "Lumova")) << header;
        EXPECT_TRUE(headers.insert(header).second) << header;
    }
}

}  // namespace
}  // namespace lumova
