// Reading a file of the data folder only when it is a regular file within its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "util/paths.hpp"

namespace fs = std::filesystem;
using lumova::util::RegularFileRead;
using Outcome = RegularFileRead::Outcome;

namespace {

struct Folder {
    fs::path root;
    Folder() {
        char tmpl[] = "/tmp/lumova-regular-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

}  // namespace

// Each kind of entry, read at once (a FIFO without writer must not hold the reader).
TEST(RegularFile, OnlyARegularFileWithinItsBoundIsRead) {
    Folder f;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Outcome want;
        std::string bytes;
    } cases[] = {
        {"regular", [](const fs::path& p) { std::ofstream(p) << "{\"a\":1}"; }, Outcome::Read,
         "{\"a\":1}"},
        {"empty", [](const fs::path& p) { std::ofstream{p}; }, Outcome::Read, ""},
        {"at the bound", [](const fs::path& p) { std::ofstream(p) << std::string(64, 'x'); },
         Outcome::Read, std::string(64, 'x')},
        {"one byte past", [](const fs::path& p) { std::ofstream(p) << std::string(65, 'x'); },
         Outcome::TooLarge, ""},
        {"missing", [](const fs::path&) {}, Outcome::Missing, ""},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Outcome::NotRegular, ""},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, Outcome::NotRegular, ""},
        {"link to a regular file",
         [&](const fs::path& p) {
             std::ofstream(f.root / "target") << "secret";
             fs::create_symlink(f.root / "target", p);
         },
         Outcome::NotRegular, ""},
        {"link to a FIFO",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo((f.root / "fifo-target").c_str(), 0600), 0);
             fs::create_symlink(f.root / "fifo-target", p);
         },
         Outcome::NotRegular, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = f.root / ("entry-" + std::to_string(n++));
        c.make(p);
        const RegularFileRead read = lumova::util::read_regular_file(p, 64);
        EXPECT_EQ(read.outcome, c.want);
        EXPECT_EQ(read.bytes, c.bytes);
    }
}

// Opening for an append follows the same rule, and a regular file's descriptor blocks again.
TEST(RegularFile, AnAppendOpensOnlyARegularFile) {
    Folder f;
    ASSERT_EQ(::mkfifo((f.root / "fifo").c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(lumova::util::open_regular_file(f.root / "fifo", O_RDWR | O_APPEND | O_CREAT), -1);
    EXPECT_TRUE(lumova::util::not_regular_file(errno)) << errno;
    const int fd = lumova::util::open_regular_file(f.root / "new", O_RDWR | O_APPEND | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
    EXPECT_TRUE(fs::is_regular_file(f.root / "new"));
    EXPECT_EQ(fs::status(f.root / "new").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}
