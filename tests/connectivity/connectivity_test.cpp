// The offline flag against the fake cloud over loopback: what counts as reachable, the log lines,
// error records and page events of each change, the throttle and the watch loop. Each test has
// its own object.
#include "connectivity/connectivity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "log/log.hpp"
#include "util/clock.hpp"
#include "util/paths.hpp"

namespace c = lumova::connectivity;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps event names only and drops their payloads. Every access takes the lock, because probes
// started in the background can report while the test is reading.
class RecordingSink final : public lumova::util::EventSink {
public:
    void emit(std::string event, nlohmann::ordered_json) override {
        std::lock_guard lock(m);
        events.push_back(std::move(event));
    }
    void emit_to(std::string label, std::string event, nlohmann::ordered_json) override {
        std::lock_guard lock(m);
        // Events for one window are stored as "label:event", so counting a plain name leaves them
        // out.
        events.push_back(label + ":" + event);
    }
    std::size_t count(const std::string& e) {
        std::lock_guard lock(m);
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
    }
    // Public because the fixture uses the same lock for its list of error records.
    std::mutex m;
    std::vector<std::string> events;
};

// Checks the condition before the first sleep, so one that already holds costs nothing, then polls
// every 5 ms. It measures with the steady clock, which the fixed clock a test installs does not
// affect.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each test its own home, log file, sink and Connectivity object, so counts of log lines,
// records and events start from zero.
class Connectivity : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-connectivity-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::unsetenv("LUMOVA_API_TOKEN");
        log_ = root_ / "lumova.log";
        lumova::log::set_log_path(log_);
        sink_ = std::make_shared<RecordingSink>();
        use_timing({});
    }
    void TearDown() override {
        // Dropped first, while the log path, clock and folder it worked with are still in place.
        conn_.reset();
        lumova::log::set_log_path({});
        lumova::util::set_clock(nullptr);
        fs::remove_all(root_);
    }
    // A fresh object with these durations, reporting to the test's sink and records.
    void use_timing(c::Timing t) {
        // Replaces the object, so the offline flag starts afresh; a test sets its durations before
        // it probes. The record callback captures the fixture.
        conn_ = std::make_unique<c::Connectivity>(
            c::Reporting{sink_,
                         [this](const std::string& area, const std::string& detail) {
                             std::lock_guard lock(sink_->m);
                             records_.push_back(area + "/" + detail);
                         }},
            t);
    }
    // Do not keep this reference across use_timing, which destroys the object behind it.
    c::Connectivity& conn() { return *conn_; }
    // Counts every occurrence of the text in the log, not lines. A log that cannot be read counts
    // as empty and gives 0.
    std::size_t log_count(const std::string& text) const {
        const std::string log = lumova::util::read_file(log_).value_or("");
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    std::size_t records() {
        std::lock_guard lock(sink_->m);
        return records_.size();
    }

    fs::path root_, log_;
    std::shared_ptr<RecordingSink> sink_;
    std::vector<std::string> records_;
    // Declared last and so destroyed first, before the sink and the records its callback writes
    // to.
    std::unique_ptr<c::Connectivity> conn_;
};

// Blanks around the address go first, then trailing slashes, then every trailing /v1, and /health
// is added. Slashes are not trimmed again after that, so "//v1" leaves "//health". Only a whole
// /v1 counts: /v12 stays. If nothing is left the result is empty, which means no probe.
TEST(ProbeAddress, SuffixRules) {
    const struct {
        const char* base;
        const char* address;
    } cases[] = {
        {"https://api.lumova.fr/v1", "https://api.lumova.fr/health"},
        {"https://api.lumova.fr/v1/", "https://api.lumova.fr/health"},
        {"https://api.lumova.fr/v1/v1", "https://api.lumova.fr/health"},
        {"https://api.lumova.fr/v1//", "https://api.lumova.fr/health"},
        {"https://api.lumova.fr//v1", "https://api.lumova.fr//health"},
        {"https://api.lumova.fr/relais", "https://api.lumova.fr/relais/health"},
        {"https://api.lumova.fr/v12", "https://api.lumova.fr/v12/health"},
        {"  http://127.0.0.1:9/v1 \n", "http://127.0.0.1:9/health"},
        {"/v1", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& t : cases) EXPECT_EQ(c::probe_address(t.base), t.address) << t.base;
}

TEST_F(Connectivity, AnyAnswerIsReachableAndEachChangeIsReportedOnce) {
    // Started and stopped only to get a loopback address on which nothing answers any more.
    lumova::fakes::FakeCloud down;
    const std::string refused = down.url() + "/health";
    down.stop();

    conn().probe_relay(refused);
    EXPECT_TRUE(conn().is_offline());
    conn().probe_relay(refused);  // offline twice: one log line, one record, one event
    EXPECT_TRUE(conn().is_offline());
    EXPECT_EQ(log_count("cause de l'erreur reseau/relais_injoignable : "), 1u);
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(records_.at(0), "reseau/relais_injoignable");
    EXPECT_EQ(sink_->count("settings-changed"), 1u);

    // An error status and a redirect count as reachable just like a 200: what matters is that the
    // relay answered.
    for (const char* status : {"503", "200", "302"}) {
        lumova::fakes::FakeCloud up;
        up.set("health.status", status);
        // Puts the object offline before each status, so the next probe has a change to report.
        conn().probe_relay(refused);
        ASSERT_TRUE(conn().is_offline());
        conn().probe_relay(up.url() + "/health");
        EXPECT_FALSE(conn().is_offline()) << status;
        // A second success reaches the server, as the count of 2 shows, but changes nothing and so
        // reports nothing.
        conn().probe_relay(up.url() + "/health");
        EXPECT_EQ(up.count("/health"), 2u);
    }
    EXPECT_EQ(log_count("réseau : relais de nouveau joignable"), 3u);
    // The first round was offline already; the two others went offline again.
    EXPECT_EQ(log_count("cause de l'erreur reseau/relais_injoignable : "), 3u);
    EXPECT_EQ(records(), 3u);
    // Three changes to offline (the first one and those of rounds two and three) and three back
    // online make six events.
    EXPECT_EQ(sink_->count("settings-changed"), 6u);
}

TEST_F(Connectivity, EachObjectKeepsItsOwnFlag) {
    lumova::fakes::FakeCloud down;
    const std::string refused = down.url() + "/health";
    down.stop();
    // Built with empty reporting, without sink or record callback; it only has to show that the
    // flag is not shared.
    c::Connectivity other{c::Reporting{}};
    conn().probe_relay(refused);
    EXPECT_TRUE(conn().is_offline());
    EXPECT_FALSE(other.is_offline());
}

TEST_F(Connectivity, ATimeLimitGoesOfflineWithItsMark) {
    lumova::fakes::FakeCloud slow;
    slow.set("health.delay_ms", "1500");
    // Copies the current durations and changes one, then rebuilds the object. The server waits
    // 1500 ms against a limit of 200 ms, so the probe ends by time-out and not by refusal.
    auto t = conn().timing();
    t.total_timeout = 200ms;
    use_timing(t);
    conn().probe_relay(slow.url() + "/health");
    EXPECT_TRUE(conn().is_offline());
    const std::string log = lumova::util::read_file(log_).value_or("");
    const auto line = log.find("cause de l'erreur reseau/relais_injoignable : ");
    ASSERT_NE(line, std::string::npos) << log;
    // Searched from the cause found above, with the line break included, so the mark has to close
    // a log line that comes no earlier than that cause.
    EXPECT_NE(log.find(" (délai dépassé)\n", line), std::string::npos) << log;
}

// The flag depends on the status line alone. The bodies that follow are endless, very large or
// slower than the 500 ms limit, and must neither turn the result into a failure nor be gathered in
// memory.
TEST_F(Connectivity, AStatusLineIsReachableWhateverBodyFollowsIt) {
    constexpr std::uint64_t MiB = 1ull << 20;
    lumova::fakes::HostileServer hostile;
    lumova::fakes::FakeCloud down;
    const std::string refused = down.url() + "/health";
    down.stop();
    auto t = conn().timing();
    t.total_timeout = 500ms;
    use_timing(t);
    const std::string address = hostile.url() + "/health";
    struct Case {
        const char* name;
        lumova::fakes::HostileAnswer answer;
    } cases[] = {
        {"endless, compressed", {.endless = true, .gzip = true}},
        {"1 MiB announced", {.fill_bytes = MiB, .length = MiB}},
        {"a 503 of 1 GiB", {.status = 503, .fill_bytes = 1024 * MiB, .length = 1024 * MiB}},
        {"a drip past the time-out", {.endless = true, .piece_bytes = 1, .pace_ms = 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to offline in each round; otherwise the check for online would pass on the state
        // left by the round before.
        conn().probe_relay(refused);
        ASSERT_TRUE(conn().is_offline());
        hostile.answer("/health", c.answer);
        lumova::fakes::PeakMemory peak;
        peak.start();
        conn().probe_relay(address);
        // Memory is measured around the first probe only. Even with 1 GiB announced its growth has
        // to stay under the fixed bound, which a body held in full would break.
        EXPECT_LT(peak.growth(), lumova::fakes::bounded_growth);
        EXPECT_FALSE(conn().is_offline());
        // The next probe gets the same answer and stays online.
        conn().probe_relay(address);
        EXPECT_FALSE(conn().is_offline());
    }
    // One line for each of the four cases: the second probe in a round finds the object online
    // already and logs nothing.
    EXPECT_EQ(log_count("réseau : relais de nouveau joignable"), 4u);
}

TEST_F(Connectivity, ThrottleKeepsRoutineProbesTwentySecondsApart) {
    lumova::fakes::FakeCloud cloud;
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1/").c_str(), 1);
    // Time moves only by advance(), so the edge of the throttle can be met to the millisecond
    // without waiting.
    auto clock = std::make_shared<lumova::util::FixedClock>(std::chrono::system_clock::now());
    lumova::util::set_clock(clock);

    conn().throttle_connectivity_check();
    clock->advance(10s);
    conn().throttle_connectivity_check();
    // The calls fall at 0 s, 10 s and 19.999 s, so only the first may probe. The refused calls do
    // not restart the interval, or the one at 20 s below would be refused as well.
    clock->advance(9s + 999ms);
    conn().throttle_connectivity_check();
    ASSERT_TRUE(wait_for([&] { return cloud.count("/health") >= 1; }));
    std::this_thread::sleep_for(300ms);  // room for a wrong second probe to arrive
    EXPECT_EQ(cloud.count("/health"), 1u);

    clock->advance(1ms);  // 20 s after the first
    conn().throttle_connectivity_check();
    EXPECT_TRUE(wait_for([&] { return cloud.count("/health") == 2; }));
    // The base address ended in /v1/, and the probe still asks for /health at the root.
    EXPECT_EQ(cloud.requests().at(0).path, "/health");
    ::unsetenv("LUMOVA_API_URL");
}

// Trimming the blanks and the /v1 leaves no address, so neither way of starting a probe does
// anything and the flag stays online.
TEST_F(Connectivity, ABlankAddressStartsNoProbe) {
    ::setenv("LUMOVA_API_URL", "  /v1 ", 1);
    conn().start_connectivity_probe();
    conn().throttle_connectivity_check();
    EXPECT_FALSE(conn().is_offline());
    ::unsetenv("LUMOVA_API_URL");
}

TEST_F(Connectivity, TheWatchProbesAgainWhileOfflineUntilTheServiceAnswers) {
    lumova::fakes::FakeCloud cloud;
    ::setenv("LUMOVA_API_URL", cloud.url().c_str(), 1);
    // Four times the 150 ms limit set below, so every probe times out until the delay is set back
    // to 0.
    cloud.set("health.delay_ms", "600");
    auto t = conn().timing();
    t.total_timeout = 150ms;
    // No throttle, so that it cannot hold back the loop's repeated probes.
    t.throttle = 0s;
    t.watch_interval = 300ms;  // longer than a probe: no two overlap
    use_timing(t);

    conn().watch_connectivity();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cloud.count("/health"), 0u);  // online: the loop only sleeps

    // The first probe is started by hand, because the loop does not probe while the flag says
    // online.
    conn().start_connectivity_probe();
    ASSERT_TRUE(wait_for([&] { return conn().is_offline(); }));
    // One request comes from the probe started by hand, so a third proves that the loop has probed
    // at least twice by itself.
    ASSERT_TRUE(wait_for([&] { return cloud.count("/health") >= 3; }));
    cloud.set("health.delay_ms", "0");
    ASSERT_TRUE(wait_for([&] { return !conn().is_offline(); }));
    std::this_thread::sleep_for(800ms);  // probes already under way finish
    EXPECT_FALSE(conn().is_offline());
    EXPECT_EQ(log_count("réseau : relais de nouveau joignable"), 1u);
    EXPECT_EQ(records(), 1u);
    // However many probes failed in between, there are two changes to report: one to offline and
    // one back online.
    EXPECT_EQ(sink_->count("settings-changed"), 2u);
    ::unsetenv("LUMOVA_API_URL");
}

}  // namespace
