// The queue file against writers killed at random points and against a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "util/paths.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

// glued is counted apart from the other two: a line holding two events is also counted as whole or
// torn.
struct QueueCheck {
    std::size_t whole = 0, torn = 0, glued = 0;
};

// Whole events parse; a torn line must stand alone (never two events on one line).
QueueCheck check(const fs::path& file) {
    QueueCheck c;
    auto text = util::read_file(file).value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        // A last line without a newline is still examined; start then equals the size of the text
        // and ends the loop.
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) continue;
        // The third argument turns exceptions off: a torn line gives a discarded value, which is
        // not an object and so counts as torn.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("n") && j["pad"].get<std::string>().size() == 180)
            ++c.whole;
        else
            ++c.torn;
        std::size_t events = 0;
        // The child starts each event with this text and its padding is made of x, so the number
        // of matches is the number of events on the line.
        for (auto p = line.find("{\"n\":"); p != std::string::npos; p = line.find("{\"n\":", p + 1))
            ++events;
        if (events > 1) ++c.glued;
    }
    return c;
}

fs::path temp_dir() {
    char tmpl[] = "/tmp/lumova-queue-kill-XXXXXX";
    return ::mkdtemp(tmpl);
}

std::expected<util::Child, std::string> writer(const fs::path& file, long first, long count,
                                               long rewrite_every, long limit = -1) {
    util::Command cmd;
    cmd.argv = {LUMOVA_QUEUE_CHILD, file.string(), std::to_string(first), std::to_string(count),
                std::to_string(rewrite_every)};
    // Without a fifth argument the child sets no file size limit.
    if (limit >= 0) cmd.argv.push_back(std::to_string(limit));
    return util::spawn_process(cmd);
}

TEST(QueueKill, WritersKilledAtRandomPointsLeaveOnlyWholeEventsAndIsolatedTornLines) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "telemetry-queue.jsonl";
    // The fixed seed repeats the same delays in each run, though the point a writer has reached
    // when it is killed still varies.
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> delay_us(200, 20000);
    for (int round = 0; round < 12; ++round) {
        // Rounds 0, 3, 6 and 9 also rewrite the file at each 37th append, so a kill can fall
        // inside a rewrite. The numbers start 100,000 apart and never overlap between rounds.
        auto child = writer(file, round * 100000L, 100000, round % 3 == 0 ? 37 : 0);
        ASSERT_TRUE(child);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        child->kill(SIGKILL);
        // Waits for the killed process, so that two writers are never at work on the file
        // together.
        child->wait_status();
    }
    // A last writer that finishes: its events start on lines of their own.
    auto last = writer(file, 9'000'000, 50, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->wait(), 0);
    const auto c = check(file);
    EXPECT_EQ(c.glued, 0u);
    // Twelve kills can each leave one torn line at most.
    EXPECT_LE(c.torn, 12u);
    EXPECT_GE(c.whole, 50u);
    // No temporary of a killed rewrite is taken for the queue.
    for (auto& e : fs::directory_iterator(dir))
        if (e.path() != file)
            EXPECT_TRUE(util::write_temporary_target(e.path().filename().string()));
    fs::remove_all(dir);
}

TEST(QueueKill, AFullDiskCutsFailedAppendsBack) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "telemetry-queue.jsonl";
    // An event takes some 200 bytes, so 2000 of them need about 400 kB and run into each of these
    // limits. The append that crosses the limit must be taken back, or its beginning would remain
    // as a torn line.
    for (long limit : {4096L, 10'000L, 65'537L}) {
        fs::remove(file);
        auto child = writer(file, 0, 2000, 0, limit);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), 0);  // SIGXFSZ ignored: the writes fail, the process goes on
        const auto c = check(file);
        EXPECT_EQ(c.torn, 0u) << limit;
        EXPECT_EQ(c.glued, 0u) << limit;
        EXPECT_GT(c.whole, 0u) << limit;
        EXPECT_LE(fs::file_size(file), static_cast<std::uintmax_t>(limit)) << limit;
    }
    fs::remove_all(dir);
}

}  // namespace
