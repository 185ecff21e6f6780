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

}  // namespace
}  // namespace lumova::documents
