// Engine status: derivation from the disk, the effects of setting one (log, phase, ready toast,
// events), the JSON forms, and the foreground request count.
#include "llm/engine/engine.hpp"

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support.hpp"

namespace llm = lumova::llm;
namespace fs = std::filesystem;
using lumova::test::DataHome;
using lumova::test::RecordingSink;
using Kind = llm::EngineStatus::Kind;

namespace {
// Counts the places where `what` starts. The search resumes one character after each hit, so
// overlapping matches count too: "aa" in "aaa" gives 2.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

// Each case gets its own data folder and engine, because the first status read is what looks at
// the files and the answer is then kept. The table covers no file, a `.part` file alone, and both
// files together, where the finished model wins over the partial one.
TEST(EngineStatusDerivation, FromTheDisk) {
    struct Case {
        const char* name;
        bool main;
        std::optional<std::size_t> partial;
        llm::EngineStatus want;
        llm::EnginePhase phase;
    } cases[] = {
        {"nothing", false, std::nullopt, llm::EngineStatus::missing(3349516256ULL),
         llm::EnginePhase::Missing},
        {"partial", false, 1000, llm::EngineStatus::downloading(1000, 3349516256ULL),
         llm::EnginePhase::Downloading},
        {"model of any size", true, 1000, llm::EngineStatus::starting(),
         llm::EnginePhase::Starting},
    };
    for (const auto& c : cases) {
        DataHome home;
        // One byte is enough: the model's presence alone gives Starting, and its size isn't
        // compared with the expected total.
        if (c.main) lumova::test::spit(home.models_dir() / "gemma-4-E2B_q4_0-it.gguf", "x");
        // The length of the `.part` file is the progress figure, so 1000 bytes must come back as
        // `downloading(1000, ...)`.
        if (c.partial)
            lumova::test::spit(home.models_dir() / "gemma-4-E2B_q4_0-it.gguf.part",
                               std::string(*c.partial, 'p'));
        llm::Engine engine;
        EXPECT_EQ(llm::current_engine_status(engine), c.want) << c.name;
        // The phase is read without passing an engine, so it isn't tied to one engine object and
        // has to follow the status just checked.
        EXPECT_EQ(llm::current_phase(), c.phase) << c.name;
        // Stored: the disk is not looked at again.
        std::error_code ec;
        // With the folder gone, a second look at the disk would turn Starting or Downloading into
        // Missing, so an unchanged answer proves that the stored status was used. The error code
        // keeps an absent folder from throwing.
        fs::remove_all(home.models_dir(), ec);
        EXPECT_EQ(llm::current_engine_status(engine), c.want) << c.name;
    }
}

// Sets seven statuses in a row, two of them repeats of the same kind. A repeat must still send its
// event, while the log gets a line only when the engine enters the error, starting or ready state.
TEST(EngineStatusSetting, LogLinesPhasesAndEvents) {
    DataHome home;
    auto sink = std::make_shared<RecordingSink>();
    llm::Engine engine({sink, {}, {}, {}});
    llm::set_engine_status(engine, llm::EngineStatus::error("première"));
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Error);
    llm::set_engine_status(engine, llm::EngineStatus::error("seconde"));
    llm::set_engine_status(engine, llm::EngineStatus::starting());
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Starting);
    llm::set_engine_status(engine, llm::EngineStatus::ready());
    llm::set_engine_status(engine, llm::EngineStatus::ready());
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Ready);
    llm::set_engine_status(engine, llm::EngineStatus::missing(5));
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Missing);
    llm::set_engine_status(engine, llm::EngineStatus::downloading(1, 5));
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Downloading);
    auto log = home.log_text();
    EXPECT_EQ(occurrences(log, "IA locale : en erreur (première)"), 1u);
    // The second error follows the first directly, so its text stays out of the log. It does reach
    // the page, as the second event's payload shows below.
    EXPECT_EQ(occurrences(log, "seconde"), 0u);
    EXPECT_EQ(occurrences(log, "IA locale : démarrage"), 1u);
    EXPECT_EQ(occurrences(log, "IA locale : prête"), 1u);
    // One event for each call: error twice, starting, ready twice, missing, downloading.
    EXPECT_EQ(sink->count("engine-status"), 7u);
    auto events = sink->events();
    EXPECT_EQ(events[1].payload.dump(), R"({"state":"error","message":"seconde"})");
}

// The toast needs a finished download, a completed onboarding and a window that isn't known to be
// visible. A failed visibility query counts as not visible, so the toast is shown rather than
// lost.
TEST(EngineStatusSetting, ReadyToast) {
    struct Case {
        bool downloaded;
        bool onboarded;
        std::optional<bool> visible;  // none: the query fails
        bool toast;
    } cases[] = {
        {true, true, false, true},   {true, true, std::nullopt, true},
        {true, true, true, false},   {true, false, false, false},
        {true, false, true, false},  {true, false, std::nullopt, false},
        {false, true, false, false}, {false, true, std::nullopt, false},
        {false, false, true, false},
    };
    for (const auto& c : cases) {
        DataHome home;
        ASSERT_TRUE(lumova::settings::update_settings([&](auto& s) { s.onboarded = c.onboarded; }));
        auto sink = std::make_shared<RecordingSink>();
        int toasts = 0;
        // The second hook answers the visibility query and the third shows the toast. Both capture
        // locals by reference, so they must not be called after this iteration ends.
        llm::Engine engine({sink, [&] { return c.visible; }, [&] { ++toasts; }, {}});
        // Passing through Downloading is what marks the engine as downloaded. Without it, Ready
        // describes an ordinary start and must stay silent.
        if (c.downloaded) llm::set_engine_status(engine, llm::EngineStatus::downloading(1, 2));
        llm::set_engine_status(engine, llm::EngineStatus::ready());
        EXPECT_EQ(toasts, c.toast ? 1 : 0);
        // The popup's event goes with the toast: both happen once or neither does.
        std::size_t ready_events = 0;
        for (const auto& e : sink->events()) {
            if (e.event != "lumova-local-ready") continue;
            ++ready_events;
            EXPECT_EQ(e.label, "popup");
            EXPECT_TRUE(e.payload.is_null());
        }
        EXPECT_EQ(ready_events, c.toast ? 1u : 0u);
        // Ready clears the mark even when no toast was shown, so a toast held back by a visible
        // window isn't shown later.
        EXPECT_FALSE(engine.downloaded.load());
        // A second Ready never toasts again.
        llm::set_engine_status(engine, llm::EngineStatus::ready());
        EXPECT_EQ(toasts, c.toast ? 1 : 0);
    }
}

// Compares exact text, so key order counts as well as the values. Only the fields that belong to a
// state are written: starting and ready carry nothing but `state`.
TEST(EngineStatusJson, FiveForms) {
    EXPECT_EQ(llm::serialize_engine_status(llm::EngineStatus::missing(3349516256ULL)),
              R"({"state":"missing","total":3349516256})");
    EXPECT_EQ(llm::serialize_engine_status(llm::EngineStatus::downloading(1000, 3906884320ULL)),
              R"({"state":"downloading","downloaded":1000,"total":3906884320})");
    EXPECT_EQ(llm::serialize_engine_status(llm::EngineStatus::starting()),
              R"({"state":"starting"})");
    EXPECT_EQ(llm::serialize_engine_status(llm::EngineStatus::ready()), R"({"state":"ready"})");
    // Double quotes are escaped, while the apostrophe and accented letters stay as they are.
    EXPECT_EQ(
        llm::serialize_engine_status(llm::EngineStatus::error("L'IA \"locale\" s'est arrêtée")),
        R"({"state":"error","message":"L'IA \"locale\" s'est arrêtée"})");
    // The helper appends to an open object and adds the comma itself when an entry is already
    // there. The second value is the largest 64-bit unsigned number, which would lose digits if it
    // passed through a double.
    std::string o = "{";
    llm::serialize_u64_entry(o, "a", 1);
    llm::serialize_u64_entry(o, "b", 18446744073709551615ULL);
    EXPECT_EQ(o + "}", R"({"a":1,"b":18446744073709551615})");
}

TEST(LocalRequests, CountAndWatch) {
    // The counters belong to the whole process and other tests may have moved them, so the checks
    // are made relative to these starting values.
    const auto count0 = llm::local_requests_running.load();
    const auto watch0 = llm::engine_watch_value();
    {
        auto first = llm::begin_local_request();
        {
            auto second = llm::begin_local_request();
            second.complete();
        }
        // The second guard was completed and then destroyed, yet it lowers the count only once: up
        // two, down one.
        EXPECT_EQ(llm::local_requests_running.load(), count0 + 1);
        // Two requests began and one ended, and the watch moved by two: it signals beginnings, not
        // endings.
        EXPECT_EQ(llm::engine_watch_value(), watch0 + 2);
        EXPECT_GT(llm::last_local_use_ms.load(), 0u);
    }
    EXPECT_EQ(llm::local_requests_running.load(), count0);
    // A request that throws still lowers the count.
    try {
        auto g = llm::begin_local_request();
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(llm::local_requests_running.load(), count0);
    // The watch has already moved past `watch0`, so the call must report the change at once, even
    // with a zero timeout.
    EXPECT_TRUE(llm::wait_engine_watch_change(watch0, std::chrono::milliseconds(0)));
}

// Usage is the busy share of the ticks between two readings. The total goes from 1000 to 1800 and
// idle from 800 to 1400, so 200 of the 800 new ticks were busy: 25 %. Text without a `cpu` line
// gives no value.
TEST(CpuUsage, FromStat) {
    const char* a = "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    const char* b = "cpu  200 0 200 1400 0 0 0 0 0 0\n";
    EXPECT_NEAR(*llm::cpu_usage_between(a, b), 25.0, 1e-9);
    EXPECT_EQ(llm::cpu_usage_between("rien", b), std::nullopt);
}
