/*
 * Checks that a captured file's kind name follows the type its content holds, and that a file
 * carries either content or a failure: the accessor for the absent one gives null, so callers must
 * test the pointer before using it.
 */
#include "documents/captured_file.hpp"

#include <gtest/gtest.h>

namespace lumova::documents {
namespace {

TEST(CapturedFile, KindFollowsTheVariant) {
    EXPECT_EQ(content_kind(Document{"texte"}), "document");
    EXPECT_EQ(content_kind(Image{{0xFF, 0xD8}}), "image");
    EXPECT_EQ(content_kind(Audio{std::nullopt, 59.5}), "audio");
    EXPECT_EQ(content_kind(Scan{{Bytes{1}}, std::nullopt}), "scan");
}

TEST(CapturedFile, HoldsExactlyOneOfContentAndFailure) {
    CapturedFile read{"a.txt", "/tmp/a.txt", FileContent{Document{"bonjour"}}};
    ASSERT_NE(read.file_content(), nullptr);
    EXPECT_EQ(read.failure(), nullptr);

    CapturedFile failed{"b.doc", "/tmp/b.doc", read_failure("ancien format", "détail")};
    EXPECT_EQ(failed.file_content(), nullptr);
    ASSERT_NE(failed.failure(), nullptr);
    EXPECT_EQ(failed.failure()->title, "ancien format");
}

}  // namespace
}  // namespace lumova::documents
