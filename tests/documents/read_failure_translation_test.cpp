/*
 * Checks that a read failure takes its wording from the interface language set at the moment it is
 * made. That language is program-wide state, so the tests set it before building a failure and
 * compare texts built under different languages. A file over one of its bounds must get a title
 * and a detail that differ from the French ones in each language listed.
 */
#include <gtest/gtest.h>

#include "documents/captured_file.hpp"
#include "i18n/language.hpp"

namespace lumova::documents {
namespace {

TEST(ReadFailureTranslation, MadeInTheUiLanguageOfTheMoment) {
    ASSERT_TRUE(i18n::set_ui_language("en"));
    ReadFailure english = read_failure("illisible", "le fichier a été déplacé ou supprimé");
    ASSERT_TRUE(i18n::set_ui_language("fr"));
    ReadFailure french = read_failure("illisible", "le fichier a été déplacé ou supprimé");

    // Kept as made: the later change back to French does not touch it.
    EXPECT_EQ(english, (ReadFailure{"unreadable", "the file was moved or deleted"}));
    EXPECT_EQ(french, (ReadFailure{"illisible", "le fichier a été déplacé ou supprimé"}));
}

TEST(ReadFailureTranslation, AFileOverABoundSaysSoInEveryLanguage) {
    ASSERT_TRUE(i18n::set_ui_language("fr"));
    const OverBound bounds[] = {OverBound::Text, OverBound::Inflation, OverBound::Work,
                                OverBound::Memory};
    for (const OverBound b : bounds) {
        const ReadFailure french = over_bound_failure(b);
        EXPECT_TRUE(french.title == "trop long" || french.title == "trop gros") << french.title;
        EXPECT_TRUE(french.detail.ends_with(" : enregistre une partie du document à part"))
            << french.detail;
        for (const char* code : {"en", "de", "es", "it", "nl", "pl", "pt"}) {
            ASSERT_TRUE(i18n::set_ui_language(code));
            const ReadFailure there = over_bound_failure(b);
            EXPECT_NE(there.title, french.title) << code;
            EXPECT_NE(there.detail, french.detail) << code;
        }
        // Back to French, or the next bound's reference failure would be built in Portuguese, the
        // last language of the inner loop.
        ASSERT_TRUE(i18n::set_ui_language("fr"));
    }
}

}  // namespace
}  // namespace lumova::documents
