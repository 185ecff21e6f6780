/*
 * Checks the logger through its two outputs: the text captured from stderr and the file read back
 * from disk. Most tests here go through a fixture that gives each one a fresh folder, but the log
 * path itself is shared by the whole process. A test therefore sets the path before it logs, and
 * the teardown clears it again. The last test leaves the fixture aside and checks where the log
 * folder is created.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/regex.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;
using lumova::log::log_line;

namespace {

// An unreadable file reads as empty text, so a missing log shows up as a failed comparison.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or(""); }

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-log-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        dir_ = mkdtemp(tmpl);
        path_ = dir_ / "lumova.log";
    }
    void TearDown() override {
        // The path is cleared before the folder goes, so that no later line is aimed at a deleted
        // folder.
        lumova::log::set_log_path({});
        fs::remove_all(dir_);
    }
    fs::path dir_, path_;
};

TEST_F(LogFile, BeforeThePathIsSetLinesGoToStderrOnly) {
    lumova::log::set_log_path({});
    ::testing::internal::CaptureStderr();
    log_line("ligne avant la mise en place");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ligne avant la mise en place\n");
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(lumova::log::log_path(), std::nullopt);
}

TEST_F(LogFile, EntryFormatAndMultiLineMessages) {
    lumova::log::set_log_path(path_);
    ::testing::internal::CaptureStderr();
    log_line("première\nseconde");
    log_line("troisième");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "première\nseconde\ntroisième\n");
    // Anchored at both ends: the file must hold exactly two entries, and the line break inside the
    // first message gets no timestamp of its own.
    static const lumova::util::Regex entry(
        R"(\A\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} première\nseconde\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} troisième\n\z)");
    const std::string text = slurp(path_);
    EXPECT_TRUE(entry.is_match(text)) << text;
    // Created like any ordinary file: 0666 before the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(path_).permissions()), 0666 & ~mask);
}

TEST_F(LogFile, RotationAtTheBoundary) {
    const struct {
        // The size before the write decides: a file of exactly 1,048,576 bytes still takes the new
        // entry and grows past that size, while one byte more moves it to the backup first.
        std::uintmax_t size;
        bool rotated;
    } cases[] = {{1'048'575, false}, {1'048'576, false}, {1'048'577, true}, {3'000'000, true}};
    lumova::log::set_log_path(path_);
    for (const auto& c : cases) {
        fs::remove(path_);
        {
            std::ofstream old(dir_ / "lumova.log.1");
            old << "ancienne sauvegarde";
        }
        {
            std::ofstream f(path_, std::ios::binary);
            f << std::string(c.size, 'x');
        }
        log_line("après");
        const std::string backup = slurp(dir_ / "lumova.log.1");
        if (c.rotated) {
            EXPECT_EQ(backup.size(), c.size);
            // Only the length of this sample entry counts, not its date: 20 bytes of timestamp and
            // space, 6 for the word in UTF-8 and 1 for the line break, 27 in all.
            EXPECT_EQ(fs::file_size(path_), std::string("2025-01-01 00:00:00 après\n").size())
                << c.size;
        } else {
            EXPECT_EQ(backup, "ancienne sauvegarde") << c.size;
            EXPECT_GT(fs::file_size(path_), c.size);
        }
    }
}

TEST_F(LogFile, AFileRemovedFromOutsideIsRecreated) {
    lumova::log::set_log_path(path_);
    log_line("un");
    fs::remove(path_);
    log_line("deux");
    EXPECT_NE(slurp(path_).find("deux\n"), std::string::npos);
    EXPECT_EQ(slurp(path_).find("un\n"), std::string::npos);
}

TEST_F(LogFile, AnUnwritableFolderLosesOnlyTheFileCopy) {
    // The parent folder is never created, so the file cannot be opened there.
    lumova::log::set_log_path(dir_ / "absent" / "lumova.log");
    ::testing::internal::CaptureStderr();
    log_line("perdue pour le fichier");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "perdue pour le fichier\n");
}

TEST_F(LogFile, LinesOfSeveralThreadsNeverInterleave) {
    lumova::log::set_log_path(path_);
    ::testing::internal::CaptureStderr();
    constexpr int threads = 6, lines = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            const std::string text = "fil " + std::to_string(t) + " " + std::string(200, 'a' + t);
            for (int i = 0; i < lines; ++i) log_line(text);
        });
    for (auto& th : pool) th.join();
    (void)::testing::internal::GetCapturedStderr();
    std::istringstream in(slurp(path_));
    std::string line;
    int count = 0;
    // The back-reference demands 200 copies of one letter, so a line mixing two threads' text
    // fails. The digit must also fit the letter: thread 3 writes d, and both give 3.
    static const lumova::util::Regex whole(
        R"(\A\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} fil (\d) ([a-f])\2{199}\z)");
    while (std::getline(in, line)) {
        ++count;
        auto m = whole.find(line);
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(m->str(1)[0] - '0', m->str(2)[0] - 'a');
    }
    EXPECT_EQ(count, threads * lines);
}

TEST(LogDir, CreatedUnderTheDataDirectory) {
    char tmpl[] = "/tmp/lumova-logdir-XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    // The base folder is new and empty, so both levels below it have to be created by this call.
    auto dir = lumova::log::ensure_log_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, base / "io.lumova.desktop" / "logs");
    EXPECT_TRUE(fs::is_directory(*dir));
    fs::remove_all(base);
}

}  // namespace
