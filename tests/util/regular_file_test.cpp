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

// A regular file that this process's user does not own: one given away when the tests run as
// root, else one of the system's.
fs::path another_users_file(const fs::path& folder) {
    if (::geteuid() != 0) return "/etc/passwd";
    const fs::path p = folder / "someone-elses";
    std::ofstream(p) << "pas à moi";
    EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    return p;
}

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
        // Dotfiles kept in a folder of links: a link to a file of the user's is read.
        {"link to a regular file of the user's",
         [&](const fs::path& p) {
             std::ofstream(f.root / "target") << "secret";
             fs::create_symlink(f.root / "target", p);
         },
         Outcome::Read, "secret"},
        {"link to a link to a regular file of the user's",
         [&](const fs::path& p) {
             std::ofstream(f.root / "far-target") << "loin";
             fs::create_symlink(f.root / "far-target", f.root / "middle-link");
             fs::create_symlink(f.root / "middle-link", p);
         },
         Outcome::Read, "loin"},
        {"link to a file past the bound",
         [&](const fs::path& p) {
             std::ofstream(f.root / "long-target") << std::string(65, 'x');
             fs::create_symlink(f.root / "long-target", p);
         },
         Outcome::TooLarge, ""},
        {"link to a FIFO",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo((f.root / "fifo-target").c_str(), 0600), 0);
             fs::create_symlink(f.root / "fifo-target", p);
         },
         Outcome::NotRegular, ""},
        {"link to a folder",
         [&](const fs::path& p) {
             fs::create_directory(f.root / "folder-target");
             fs::create_symlink(f.root / "folder-target", p);
         },
         Outcome::NotRegular, ""},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         Outcome::NotRegular, ""},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(f.root / "nowhere", p); },
         Outcome::NotRegular, ""},
        {"link to another user's file",
         [&](const fs::path& p) { fs::create_symlink(another_users_file(f.root), p); },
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

// Through a link, an append reaches a file of the user's and nothing else; nothing is ever created
// at the far end of a link.
TEST(RegularFile, AnAppendThroughALinkReachesOnlyAFileOfTheUsers) {
    Folder f;
    std::ofstream(f.root / "mine") << "a\n";
    fs::create_symlink(f.root / "mine", f.root / "to-mine");
    const int fd = lumova::util::open_regular_file(f.root / "to-mine", O_RDWR | O_APPEND | O_CREAT);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "b\n", 2), 2);
    ::close(fd);
    EXPECT_EQ(lumova::util::read_regular_file(f.root / "mine", 64).bytes, "a\nb\n");
    EXPECT_TRUE(fs::is_symlink(f.root / "to-mine"));

    fs::create_symlink(f.root / "nowhere", f.root / "dangling");
    fs::create_symlink(another_users_file(f.root), f.root / "to-theirs");
    for (const char* name : {"dangling", "to-theirs"}) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(lumova::util::open_regular_file(f.root / name, O_RDWR | O_APPEND | O_CREAT), -1);
        EXPECT_TRUE(lumova::util::not_regular_file(errno)) << errno;
    }
    EXPECT_FALSE(fs::exists(f.root / "nowhere"));
}

// Writing through a link to a file of the user's replaces that file and keeps the link; any other
// link is replaced by the new file, as before.
TEST(RegularFile, AnAtomicWriteKeepsALinkToAFileOfTheUsers) {
    Folder f;
    fs::create_directory(f.root / "dotfiles");
    fs::create_directory(f.root / "data");
    const fs::path target = f.root / "dotfiles" / "settings.json";
    std::ofstream(target) << "ancien";
    const fs::path link = f.root / "data" / "settings.json";
    fs::create_symlink(fs::relative(target, link.parent_path()), link);
    ASSERT_FALSE(lumova::util::write_file_atomic(link, "nouveau"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(lumova::util::read_regular_file(target, 64).bytes, "nouveau");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // No temporary left in either folder.
    for (const auto& dir : {f.root / "dotfiles", f.root / "data"})
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_TRUE(e.path().filename() == "settings.json") << e.path();

    const fs::path dangling = f.root / "data" / "dangling.json";
    fs::create_symlink(f.root / "nowhere", dangling);
    ASSERT_FALSE(lumova::util::write_file_atomic(dangling, "plein"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dangling)));
    EXPECT_FALSE(fs::exists(f.root / "nowhere"));
}

// A file of lines past its bound gives its newest whole lines that fit, and how much came before.
TEST(RegularFile, ATailHoldsTheNewestWholeLinesThatFit) {
    Folder f;
    const std::string text = "aaa\nbbb\nccc\n";
    struct Case {
        const char* name;
        std::uint64_t bound;
        std::string bytes;
        std::uint64_t dropped;
    } cases[] = {
        {"within the bound", 12, text, 0},
        {"one byte short of the whole", 11, "bbb\nccc\n", 4},
        {"the tail starting on a line", 8, "bbb\nccc\n", 4},
        {"the tail starting inside a line", 7, "ccc\n", 8},
        {"a bound shorter than any line", 3, "", 12},
    };
    const fs::path p = f.root / "queue";
    std::ofstream(p) << text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tail = lumova::util::read_regular_file_tail(p, c.bound);
        EXPECT_EQ(tail.read.outcome, Outcome::Read);
        EXPECT_EQ(tail.read.bytes, c.bytes);
        EXPECT_EQ(tail.dropped, c.dropped);
    }
    // Without a line feed at its end the last line is still the newest.
    std::ofstream(p, std::ios::app) << "dd";
    EXPECT_EQ(lumova::util::read_regular_file_tail(p, 6).read.bytes, "ccc\ndd");
    ASSERT_EQ(::mkfifo((f.root / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(lumova::util::read_regular_file_tail(f.root / "fifo", 64).read.outcome,
              Outcome::NotRegular);
    EXPECT_EQ(lumova::util::read_regular_file_tail(f.root / "none", 64).read.outcome,
              Outcome::Missing);
}
