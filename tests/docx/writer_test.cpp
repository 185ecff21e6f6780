// The writer that never replaces a file, on each of its three ways of writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "util/new_file.hpp"

namespace lumova::util {
namespace {

namespace fs = std::filesystem;
using testing::NewFileRefusals;

struct Way {
    const char* name;
    NewFileRefusals refusals;
};
// Each row refuses one more method than the row before, which pushes the writer on to the next
// fallback. The first row refuses nothing.
const Way ways[] = {
    {"unnamed file", {}},
    {"temporary, rename flags", {true, false, false}},
    {"temporary, link", {true, true, false}},
    {"exclusive name", {true, true, true}},
};

// Runs each test once for every way of writing, in a fresh directory, with the refusals in force
// before the test body starts.
class NewFile : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "lumova-newfile-XXXXXX").string();
        root = ::mkdtemp(t.data());
        testing::set_new_file_refusals(GetParam().refusals);
    }
    void TearDown() override {
        // The refusals and the hook are set through free functions and outlive the fixture, so
        // they are cleared here or they would leak into the next test.
        testing::set_new_file_refusals({});
        testing::set_new_file_before_name(nullptr);
        fs::remove_all(root);
    }
    // Sorted because directory iteration has no defined order. Comparing the whole listing also
    // reveals a temporary file left behind.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root;
};

// The hook is a plain function that receives only a path, so the test names its target through
// this pointer. Null makes the hook do nothing.
fs::path* racing = nullptr;
void take_the_name(const fs::path& p) {
    if (racing && p == *racing) std::ofstream(p) << "original";
}

TEST_P(NewFile, WritesUnderTheUmaskAndNeverReplaces) {
    const mode_t old = ::umask(027);
    const auto path = root / "a.txt";
    ASSERT_TRUE(write_new_file(path, "contenu"));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0666 without the bits of umask 027 gives 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(slurp(path), "contenu");
    auto again = write_new_file(path, "autre");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(slurp(path), "contenu");
    EXPECT_EQ(listing(), std::vector<std::string>{"a.txt"});
}

TEST_P(NewFile, ANameTakenAfterItWasChosenIsLeftAsItIs) {
    if (std::string(GetParam().name) == "exclusive name")
        GTEST_SKIP() << "that way claims the name before it writes";
    auto path = root / "b.docx";
    racing = &path;
    testing::set_new_file_before_name(take_the_name);
    // The hook creates the file during this call, so a check made before the call could not have
    // noticed it. The write must fail and leave the other content in place.
    auto r = write_new_file(path, "nouveau");
    racing = nullptr;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(slurp(path), "original");
    EXPECT_EQ(listing(), std::vector<std::string>{"b.docx"});
}

TEST_P(NewFile, AFailureMidWriteLeavesNothing) {
    const auto path = root / "gros.bin";
    // The size limit applies to a whole process, and an unprivileged one can't raise its hard
    // limit again, so it is set in a child.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // else the child dies before the write fails with EFBIG
        // Soft and hard limits are both 4096 bytes, so the write of 100000 bytes fails partway.
        rlimit lim{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // The child reports through its exit status alone. Leaving by _exit skips TearDown and the
        // test report, which belong to the parent.
        auto r = write_new_file(path, std::string(100000, 'x'));
        ::_exit(!r && r.error().code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(listing().empty());
}

// Test names may hold only letters, digits and underscores, so "temporary, link" becomes
// "temporary__link".
INSTANTIATE_TEST_SUITE_P(Ways, NewFile, ::testing::ValuesIn(ways), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// The comparison is on text only. Repeated slashes, "." and a trailing slash are ignored, but ".."
// is not resolved, since through a symbolic link /a/b/../c may be another file than /a/c.
TEST(SamePath, ComparesByComponents) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    for (const Case c :
         {Case{"/a//b/./c", "/a/b/c", true}, Case{"/a/b/../c", "/a/c", false},
          Case{"a/b", "/a/b", false}, Case{"/a/b/", "/a/b", true}, Case{"", ".", true}})
        EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace lumova::util
