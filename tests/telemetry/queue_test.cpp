// The queue file and its upload to the loopback relay.
#include "telemetry/queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/json_store.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state_store.hpp"
#include "util/paths.hpp"

namespace {

using namespace lumova;
using namespace lumova::telemetry;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Has the version and variant digits of a valid identifier; without one nothing would be sent.
constexpr const char* install = "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f";

class QueueTest : public ::testing::Test {
protected:
    // Points the home, data and configuration directories at a fresh directory and the upload
    // address at the fake relay. The other locale variables are removed because they take
    // precedence over LANG. The saved state supplies the identifier that sending requires, and the
    // queue's path is asked for once the environment is in place.
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-queue-XXXXXX";
        root = mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("LUMOVA_TELEMETRY");
        ::setenv("LANG", "fr_FR.UTF-8", 1);
        ::unsetenv("LANGUAGE");
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        settings::set_token_vault(nullptr);
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1/").c_str(), 1);
        State st;
        st.install = install;
        st.installed = "2026-12-01";
        save_telemetry_state(st);
        path = *queue_file_path();
    }
    void TearDown() override {
        ::unsetenv("LUMOVA_API_URL");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Writes straight to the file, past append_telemetry_event, so the pending count does not
    // follow until count_pending_telemetry() is called. The events share one time and are numbered
    // from 0 in each call.
    void fill(int n, std::int64_t t0) {
        std::ofstream out(path, std::ios::app);
        for (int i = 0; i < n; ++i)
            out << R"({"n":"jour_actif","p":{"i":)" << i << R"(},"t":)" << t0 << "}\n";
    }
    static std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

    fs::path root, path;
    // Being a member, the relay already exists when SetUp asks for its address.
    fakes::FakeCloud cloud;
};

TEST_F(QueueTest, AnAppendAfterATornLineStartsOnItsOwnLine) {
    {
        // A whole line, then the start of another without a newline, as an interrupted write would
        // leave it. The append must end that piece first, or the new event would be joined to it
        // and lost with it.
        std::ofstream(path) << R"({"t":1})"
                               "\n"
                               R"({"t":)";
    }
    append_telemetry_event(R"({"t":2})", path);
    auto lines = read_queue_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], R"({"t":)");
    EXPECT_EQ(lines[2], R"({"t":2})");
    // Removed so that the append creates the file itself; the permissions checked below are then
    // its own and not those of the stream above.
    fs::remove(path);
    append_telemetry_event(R"({"t":3})", path);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(QueueTest, FourHundredFiftyEventsGoInThreeBatchesOnce) {
    fill(450, now());
    count_pending_telemetry();
    EXPECT_EQ(pending_telemetry(), 450u);
    EXPECT_EQ(send_telemetry_batch("1.2.3"), SendOutcome::Done);
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 3u);
    std::vector<std::size_t> sizes;
    std::set<int> seen;
    for (const auto& r : reqs) {
        Json b = Json::parse(r.body);
        sizes.push_back(b["events"].size());
        EXPECT_EQ(b["install"], install);
        EXPECT_EQ(b["langue"], "fr-FR");
        EXPECT_EQ(b["os"], "linux");
        EXPECT_EQ(b["version"], "1.2.3");
        EXPECT_EQ(r.header("Authorization"), "");
        // insert() reports false for a number already seen. Together with the 450 distinct numbers
        // below, this shows that no event is lost or sent twice.
        for (const auto& e : b["events"]) EXPECT_TRUE(seen.insert(e["p"]["i"].get<int>()).second);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(seen.size(), 450u);
    EXPECT_TRUE(read_queue_lines(path).empty());
    EXPECT_EQ(pending_telemetry(), 0u);
}

TEST_F(QueueTest, OverloadedRelayKeepsEverything) {
    fill(3, now());
    // These three statuses call for another try later: the outcome is Failed and the same three
    // lines serve the next round.
    for (const char* status : {"503", "429", "500"}) {
        cloud.set("events.status", status);
        EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Failed) << status;
        EXPECT_EQ(read_queue_lines(path).size(), 3u) << status;
    }
}

TEST_F(QueueTest, ARefusedBatchIsDroppedAndTheNextGoes) {
    fill(250, now());
    // The relay refuses both batches, of 200 and 50 lines. Unlike 503, a 400 removes the batch and
    // lets the next one go, so a refused batch cannot block the queue.
    cloud.set("events.status", "400");
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    EXPECT_EQ(cloud.count("/v1/events"), 2u);
    EXPECT_TRUE(read_queue_lines(path).empty());
}

TEST_F(QueueTest, NothingIsSentWithoutAddressIdentifierOrWhenOptedOut) {
    fill(2, now());
    ::setenv("LUMOVA_API_URL", " / ", 1);
    // An address of nothing but spaces and a slash counts as none. Sending then has nothing to do:
    // the outcome is Done and the lines stay, as in the two cases after it.
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    ::unsetenv("LUMOVA_TELEMETRY");
    State st;
    // The fixture's identifier in upper case, which is not a valid form.
    st.install = "3F2B8C1E-9D4A-4B6F-8E2D-1A2B3C4D5E6F";
    save_telemetry_state(st);
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    EXPECT_EQ(cloud.count("/v1/events"), 0u);
    EXPECT_EQ(read_queue_lines(path).size(), 2u);
}

TEST_F(QueueTest, ASignedInAccountSendsItsTokenAnUnknownOneNothing) {
    fill(1, now());
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.account = settings::Account{"m@e.fr", "tok-queue-123456", false};
    }));
    ASSERT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    EXPECT_EQ(cloud.requests().at(0).header("Authorization"), "Bearer tok-queue-123456");
}

// The second line is no text at all; the third is JSON in shape, but its lone byte e9 is not valid
// UTF-8. The last line has no newline and is still read. After the upload the file is empty, so
// the dropped lines went with the sent ones.
TEST_F(QueueTest, LinesThatAreNotUtf8AreDroppedAndTheOthersSent) {
    const std::string t = std::to_string(now());
    {
        std::ofstream(path) << "{\"n\":\"jour_actif\",\"p\":{\"i\":1},\"t\":" << t << "}\n"
                            << "\xff\xfe\n"
                            << "{\"n\":\"jour_actif\",\"p\":{\"i\":2,\"s\":\"caf\xe9\"},\"t\":" << t
                            << "}\n"
                            << "{\"n\":\"jour_actif\",\"p\":{\"i\":3},\"t\":" << t << "}";
    }
    const auto lines = read_queue_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"i\":1"), std::string::npos);
    EXPECT_NE(lines[1].find("\"i\":3"), std::string::npos);
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    ASSERT_EQ(cloud.count("/v1/events"), 1u);
    std::vector<int> sent;
    const Json body = Json::parse(cloud.requests().at(0).body);
    for (const auto& e : body["events"]) sent.push_back(e["p"]["i"].get<int>());
    EXPECT_EQ(sent, (std::vector<int>{1, 3}));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(QueueTest, TheFlushGivesUpOnASilentRelay) {
    fill(5, now());
    QueueLimits l;
    // Ten times shorter than the 3000 ms for which the relay holds its answer, so the flush has to
    // end first.
    l.flush_limit = std::chrono::milliseconds(300);
    set_queue_limits(l);
    cloud.set("events.hold_ms", "3000");
    flush_telemetry("1");
    // Abandoned: the relay had not answered, every line stays for a later run.
    EXPECT_EQ(read_queue_lines(path).size(), 5u);
    // The limits are not part of the fixture, so the defaults are put back for the tests that
    // follow.
    set_queue_limits({});
}

TEST_F(QueueTest, TheRelaysAnswerCountsByItsStatusWhateverItsBody) {
    constexpr std::uint64_t MiB = 1ull << 20;
    fakes::HostileServer hostile;
    ::setenv("LUMOVA_API_URL", (hostile.url() + "/v1/").c_str(), 1);
    QueueLimits l;
    // The slow answer sends one byte each 20 ms without end, so it is bound to run into this
    // time-out; its status has arrived by then and settles the outcome.
    l.request_timeout = std::chrono::milliseconds(500);
    set_queue_limits(l);
    struct Case {
        const char* name;
        fakes::HostileAnswer answer;
        SendOutcome outcome;
        std::size_t kept;
    } cases[] = {
        {"2xx endless, compressed", {.endless = true, .gzip = true}, SendOutcome::Done, 0},
        {"2xx of 1 GiB announced",
         {.status = 202, .fill_bytes = 1024 * MiB, .length = 1024 * MiB},
         SendOutcome::Done,
         0},
        {"2xx, a drip past the time-out",
         {.endless = true, .piece_bytes = 1, .pace_ms = 20},
         SendOutcome::Done,
         0},
        {"400 endless", {.status = 400, .endless = true}, SendOutcome::Done, 0},
        {"503 endless", {.status = 503, .endless = true, .gzip = true}, SendOutcome::Failed, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left its lines behind, as 503 does, so each one starts again
        // from exactly three.
        fs::remove(path);
        fill(3, now());
        hostile.answer("/v1/events", c.answer);
        fakes::PeakMemory peak;
        peak.start();
        EXPECT_EQ(send_telemetry_batch("1"), c.outcome);
        // One body has no end and another announces 1 GiB, so memory stays under this limit only
        // if the body is not collected.
        EXPECT_LT(peak.growth(), fakes::bounded_growth);
        EXPECT_EQ(read_queue_lines(path).size(), c.kept);
    }
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1/").c_str(), 1);
    set_queue_limits({});
}

// A queue of short lines, `count` of them, numbered from 0 in `i`.
void fill_short(const fs::path& path, int count, std::int64_t t) {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    // A line comes to some 36 bytes: a million of them pass the 16 MiB bound, and 350,000 make the
    // 12.5 MB that stay within it.
    const std::string tail = R"(,"t":)" + std::to_string(t) + "}\n";
    for (int i = 0; i < count; ++i) out << R"({"n":"a","i":)" << i << tail;
}

// A queue past the stores' bound (a million short lines, some 30 MB) still holds its newest
// events: they are read from its end, trimmed to the newest 2000 and sent, and the queue is left
// empty; the log tells how much was left out. One within the bound (12.5 MB) keeps its newest
// 2000 lines as it always did.
TEST_F(QueueTest, AnOversizedQueueSendsItsNewestLines) {
    struct Case {
        const char* name;
        int lines;
        bool past_bound;
    } cases[] = {
        {"1,000,000 lines", 1'000'000, true},
        {"12.5 MB", 350'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.clear_requests();
        fill_short(path, c.lines, now());
        EXPECT_EQ(fs::file_size(path) > shell::max_store_bytes, c.past_bound);
        ::testing::internal::CaptureStderr();
        count_pending_telemetry();
        // The count covers what lies in the file; the trim to 2000 lines comes with the sending.
        EXPECT_GT(pending_telemetry(), 2000u);
        EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        std::vector<int> sent;
        for (const auto& r : cloud.requests()) {
            EXPECT_EQ(r.path, "/v1/events");
            const Json body = Json::parse(r.body);
            for (const auto& e : body["events"]) sent.push_back(e["i"].get<int>());
        }
        ASSERT_EQ(sent.size(), 2000u);
        // Checks the order as well as the choice: of 1,000,000 lines, numbers 998,000 to 999,999
        // arrive with the oldest first.
        for (std::size_t k = 0; k < sent.size(); ++k)
            ASSERT_EQ(sent[k], c.lines - 2000 + static_cast<int>(k)) << k;
        // 2000 events in batches of 200 make ten requests.
        EXPECT_EQ(cloud.count("/v1/events"), 10u);
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(pending_telemetry(), 0u);
        EXPECT_EQ(logged.find("ignoré"), std::string::npos) << logged;
        // The message is expected past the bound and must be absent within it, so the comparison
        // goes both ways.
        EXPECT_EQ(logged.find("telemetry-queue.jsonl dépasse 16 Mio : ses ") != std::string::npos,
                  c.past_bound)
            << logged;
        EXPECT_EQ(logged.find(R"("i")"), std::string::npos) << logged;  // no line's text
    }
}

// An append to a queue past the bound trims it to its newest lines, the new one last.
TEST_F(QueueTest, AnAppendToAnOversizedQueueKeepsItsNewestLines) {
    fill_short(path, 1'000'000, now());
    count_pending_telemetry();
    const std::string line = R"({"n":"b","t":)" + std::to_string(now()) + "}";
    append_telemetry_event(line, path);
    const auto lines = read_queue_lines(path);
    ASSERT_EQ(lines.size(), 2000u);
    EXPECT_EQ(lines.back(), line);
    // The new line takes one of the 2000 places, leaving 1999 for old ones; numbering starts at 0,
    // so the first of these is 998,001.
    EXPECT_EQ(Json::parse(lines.front())["i"], 1'000'000 - 1999);
    EXPECT_EQ(pending_telemetry(), 2000u);
}

TEST_F(QueueTest, AppendBeyondTheBoundTrimsTheFile) {
    QueueLimits l;
    set_queue_limits(l);
    // 700,000 seconds is more than the 604,800 of seven days.
    fill(100, now() - 700'000);  // older than seven days
    fill(1950, now());
    // fill() wrote behind the counter's back; without this count the append would not know that
    // the file is already so long.
    count_pending_telemetry();
    EXPECT_EQ(pending_telemetry(), 2050u);
    append_telemetry_event(R"({"t":)" + std::to_string(now()) + "}", path);  // the 2051st
    // The trim goes by age as well as by number: the 100 old lines go, and 1950 + 1 remain, fewer
    // than the 2000 it could keep.
    EXPECT_EQ(read_queue_lines(path).size(), 1951u);
    EXPECT_EQ(pending_telemetry(), 1951u);
}

}  // namespace

namespace {

// Waits (bounded) for the blocking pool's appends.
std::size_t lines_after_appends(const fs::path& path, std::size_t want) {
    // Recording returns before its line is written. This waits 3 seconds at most and stops as soon
    // as enough lines are there; the caller compares the exact number, so a surplus shows too.
    for (int i = 0; i < 300; ++i) {
        if (read_queue_lines(path).size() >= want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_queue_lines(path).size();
}

TEST_F(QueueTest, RecordingFollowsTheOptOutAtEachUse) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0", false}, {"false", true}, {"00", true}, {"", true}};
    std::size_t expected = 0;
    for (const auto& [value, on] : cases) {
        ::setenv("LUMOVA_TELEMETRY", value, 1);
        record_event("compte_cree", Json::object());
        track_active_day();
        // The first value that leaves telemetry on adds two lines, compte_cree and jour_actif, and
        // the later ones add one each: the totals are 0, 2, 3 and 4.
        if (on) expected += 1 + (expected == 0 ? 1 : 0);  // jour_actif once a day
        EXPECT_EQ(lines_after_appends(path, expected), expected) << value;
    }
    ::unsetenv("LUMOVA_TELEMETRY");
    // The first call with telemetry on wrote lastActive; the opted-out one did not touch it.
    EXPECT_FALSE(load_telemetry_state().last_active.empty());
}

TEST_F(QueueTest, PageViewsWithinTwoSecondsCountOnce) {
    track_page_view("reglages");
    // The same page again at once adds no line, while the different page after it does, so three
    // calls leave two lines.
    track_page_view("reglages");
    track_page_view("compte");
    EXPECT_EQ(lines_after_appends(path, 2), 2u);
    // The wait above ends at two lines; this pause gives a wrongly recorded third one time to
    // appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_queue_lines(path).size(), 2u);
}

TEST_F(QueueTest, NoLineCarriesUserTextTokenOrPath) {
    ASSERT_TRUE(settings::update_settings([](settings::Settings& s) {
        s.account = settings::Account{"m@e.fr", "tok-secret-987654", false};
    }));
    const std::string text = "Texte très distinctif de Marie";
    // The free text and the token are put under a known property as well as under unknown ones, so
    // both the values and the names have to be filtered.
    record_event("action", Json{{"skill", text},
                                {"texte", text},
                                {"chemin", root.string()},
                                {"jeton", "tok-secret-987654"},
                                {"issue", "insere"}});
    record_event("erreur", Json{{"etape", root.string()}, {"code", "micro"}});
    record_event(std::nullopt, Json{{"page", "accueil"}, {"titre", text}});
    // The three events are recorded despite their rejected properties. Without this check, an
    // empty queue would pass the searches below with nothing sent.
    ASSERT_EQ(lines_after_appends(path, 3), 3u);
    ASSERT_EQ(send_telemetry_batch("1.0.0"), SendOutcome::Done);
    for (const auto& r : cloud.requests()) {
        EXPECT_EQ(r.body.find(text), std::string::npos);
        EXPECT_EQ(r.body.find("tok-secret"), std::string::npos);
        EXPECT_EQ(r.body.find(root.string()), std::string::npos);
        EXPECT_EQ(r.body.find("/tmp"), std::string::npos);
    }
}

// Lines no event can be: nested past the stores' depth. They are dropped unread wherever the queue
// is read or trimmed, and the events around them go; a long flat line is still an event.
TEST_F(QueueTest, LinesTooDeepOrTooLongAreNoEventsAndTheOthersGo) {
    const std::string t = std::to_string(now());
    const auto nested = [&](std::size_t levels) {  // the event object is one level itself
        // The event and its "p" are two levels, so levels - 2 arrays make up the rest: nested(512)
        // holds 510 arrays.
        return R"({"n":"jour_actif","p":{"x":)" + std::string(levels - 2, '[') +
               std::string(levels - 2, ']') + R"(},"t":)" + t + "}";
    };
    const auto sized = [&](std::size_t bytes) {
        // The filler takes up what head and tail leave, so the line has exactly the length asked
        // for.
        const std::string head = R"({"n":"jour_actif","p":{"s":")", tail = R"("},"t":)" + t + "}";
        return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
    };
    const std::string plain = R"({"n":"jour_actif","p":{"i":1},"t":)" + t + "}";
    struct Case {
        const char* name;
        std::string line;
        bool event;
    } cases[] = {
        {"512 levels", nested(512), true},
        {"513 levels", nested(513), false},
        {"100,000 levels", nested(100'000), false},
        {"as long as a batch", sized(61'440), true},
        {"longer than a batch", sized(70'000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.clear_requests();
        std::ofstream(path, std::ios::trunc) << plain << "\n" << c.line << "\n" << plain << "\n";
        EXPECT_EQ(read_queue_lines(path).size(), c.event ? 3u : 2u);
        EXPECT_EQ(trim_queue({plain, c.line}, now()).size(), c.event ? 2u : 1u);
        // The line under test comes first: an event opens the batch, even when it is longer than
        // one, while a line nested too deep is skipped and the plain one at index 1 is taken.
        const BatchCut cut = cut_batch({c.line, plain}, 200, 61'440);
        if (c.event)
            EXPECT_EQ(cut.taken.front(), 0u);
        else
            EXPECT_EQ(cut.taken, std::vector<std::size_t>{1});
        EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
        std::size_t events = 0;
        std::string bodies;
        for (const auto& r : cloud.requests()) {
            const Json body = Json::parse(r.body);
            // Parsed keys are sorted by name, so this fails if a body gains a key that sorts
            // before "events".
            EXPECT_EQ(body.begin().key(), "events");
            events += body["events"].size();
            bodies += r.body;
        }
        EXPECT_EQ(events, c.event ? 3u : 2u);
        // Each event goes as its line's text.
        EXPECT_NE(bodies.find(plain), std::string::npos);
        // The line is searched for as it was written, so an event that was parsed and written out
        // in another form would fail here.
        EXPECT_EQ(bodies.find(c.line) != std::string::npos, c.event);
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

// A FIFO in place of the queue: counted as empty, appended to never, and nothing waits on it.
TEST_F(QueueTest, AFifoInPlaceOfTheQueueHoldsNothing) {
    // Opening a FIFO to read normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(read_queue_lines(path).empty());
    count_pending_telemetry();
    EXPECT_EQ(pending_telemetry(), 0u);
    append_telemetry_event(R"({"n":"jour_actif","p":{},"t":1})", path);
    // The refused append must not raise the count either, or it would announce an event that is
    // stored nowhere.
    EXPECT_EQ(pending_telemetry(), 0u);
    EXPECT_EQ(send_telemetry_batch("1"), SendOutcome::Done);
    EXPECT_EQ(cloud.count("/v1/events"), 0u);
}

}  // namespace
