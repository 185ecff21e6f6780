// Adding files to the entry: limits, paths already there, and adds racing other changes.
#include "inputs/add.hpp"

#include <gtest/gtest.h>

#include "inputs/store.hpp"
#include "inputs/support.hpp"

namespace lumova::inputs {
namespace {

using namespace testing;

// Reduces each file to one word, its kind when it was read or its error title when it was not, so
// a single comparison covers the number, order and state of the files.
std::vector<std::string> errors(const nlohmann::ordered_json& entry) {
    std::vector<std::string> out;
    for (const auto& f : entry["files"])
        out.push_back(f["error"].is_null() ? std::string(f["kind"]) : std::string(f["error"]));
    return out;
}

// The store outlives a test, so the entry is cleared before and after each one. The hook is
// removed as well, or it would run during the adds of later tests.
class AddFiles : public ::testing::Test {
protected:
    void SetUp() override { set_inputs(std::nullopt); }
    void TearDown() override {
        set_inputs(std::nullopt);
        testing::set_after_add_read(nullptr);
    }
    Folder dir;
    // The number keeps the paths apart, since a path already in the entry is not added a second
    // time.
    std::string pic(int i) { return dir.put("p" + std::to_string(i) + ".jpg", jpeg_of(30, 20)); }
};

TEST_F(AddFiles, PictureLimitsInsideOneCallAndAcrossCalls) {
    // Four pictures are allowed. The fifth and sixth stay in the entry as files with an error
    // instead of vanishing.
    auto e = add_files_task({pic(0), pic(1), pic(2), pic(3), pic(4), pic(5)});
    ASSERT_TRUE(e);
    EXPECT_EQ(errors(*e), (std::vector<std::string>{"image", "image", "image", "image",
                                                    "une image de trop", "une image de trop"}));
    EXPECT_EQ((*e)["source"], "added");
    set_inputs(std::nullopt);
    add_files_task({pic(0), pic(1)});
    // Pictures from earlier calls count too: two are there, so of these three the last one is the
    // fifth.
    e = add_files_task({pic(2), pic(3), pic(4)});
    EXPECT_EQ(errors(*e),
              (std::vector<std::string>{"image", "image", "image", "image", "une image de trop"}));
    EXPECT_EQ((*e)["files"][4]["errorDetail"], "4 images au plus à la fois");
}

TEST_F(AddFiles, TwentyFilesPresentPathsAndMissingOnes) {
    EXPECT_FALSE(add_files_task({dir.path("absent.txt")}));
    EXPECT_FALSE(get_inputs());
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) paths.push_back(dir.put("t" + std::to_string(i) + ".txt", "x"));
    const auto full = add_files_task(paths);
    ASSERT_TRUE(full);
    // With twenty files the entry is full: one more leaves it unchanged, without even a file that
    // carries an error.
    EXPECT_EQ(add_files_task({dir.put("plus.txt", "y")}), full);
    set_inputs(Inputs{{document_file(paths[0], "x")}, EntrySource::Selection});
    std::string doubled = paths[0];
    // Turns "/dir/t0.txt" into "/dir/.//t0.txt", another spelling of the same file, which must be
    // recognised as already there.
    doubled.insert(doubled.rfind('/'), "/./");
    const auto same = add_files_task({doubled, dir.path("absent.txt")});
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)["files"].size(), 1u);
    EXPECT_EQ((*same)["source"], "selection");
}

// The removal made while the new files are read stays.
std::string removal_path;
// Given no entry to match, the change goes to whatever entry is current. Erasing needs at least
// one file in it, which the test puts there.
void remove_during_read() {
    change_inputs(std::nullopt, [](std::optional<Inputs>& v) { v->files.erase(v->files.begin()); });
}
// Replaces the entry as a whole. The hook takes no arguments, so the path reaches it through
// removal_path.
void summon_during_read() {
    set_inputs(Inputs{{document_file(removal_path, "nouvelle")}, EntrySource::Clipboard});
}

TEST_F(AddFiles, AnAddRacingARemovalKeepsBothAndOneRacingASummonLeavesTheNewEntry) {
    set_inputs(Inputs{{document_file("/x/a.txt", "a"), document_file("/x/b.txt", "b")},
                      EntrySource::Selection});
    testing::set_after_add_read(remove_during_read);
    auto e = add_files_task({dir.put("c.txt", "c")});
    ASSERT_TRUE(e);
    ASSERT_EQ((*e)["files"].size(), 2u);
    EXPECT_EQ((*e)["files"][0]["name"], "b.txt");
    EXPECT_EQ((*e)["files"][1]["name"], "c.txt");

    removal_path = "/y/nouvelle.txt";
    // This time the entry the add started from is gone, so d.txt is dropped and not appended to
    // the new one.
    testing::set_after_add_read(summon_during_read);
    e = add_files_task({dir.put("d.txt", "d")});
    ASSERT_TRUE(e);
    ASSERT_EQ((*e)["files"].size(), 1u);
    EXPECT_EQ((*e)["files"][0]["name"], "nouvelle.txt");
    EXPECT_EQ((*e)["source"], "clipboard");
}

}  // namespace
}  // namespace lumova::inputs
