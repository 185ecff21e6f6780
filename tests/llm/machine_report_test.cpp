// The machine report's figures and verdict, and the re-measurement against the stand-in.
#include "llm/engine/machine_report.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "llm/server/machine.hpp"
#include "routing/machine_report.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"

namespace llm = lumova::llm;
namespace routing = lumova::routing;
namespace fakes = lumova::fakes;
namespace settings = lumova::settings;
using namespace std::chrono_literals;

namespace {

// Builds a saved speed record for this machine and the current model, with as many identical
// samples as asked. The overall figures are copied from the arguments, not worked out from the
// samples, so a case can pair any speed with any sample count.
settings::LocalSpeed speed(double write, std::optional<double> read, std::size_t samples_with_write,
                           std::optional<double> load = std::nullopt) {
    settings::LocalSpeed s;
    s.tokens_per_second = write;
    s.read_tokens_per_second = read;
    s.model = std::string(llm::speed_model_name);
    s.machine = llm::machine_identifier();
    s.measured_at_ms = 1000;
    s.load_seconds = load;
    for (std::size_t i = 0; i < samples_with_write; ++i) {
        settings::SpeedSample x;
        x.write = write;
        x.read = read;
        x.load = load;
        // Rising times keep the samples in a clear order from oldest to newest.
        x.at_ms = 100 + i;
        s.samples.push_back(x);
    }
    return s;
}

// The report covers the skills whose definitions ask for it.
std::size_t reported_skills() {
    // Counted from the loaded skills, so the expected size of the report follows the definitions
    // when a skill is added.
    std::size_t n = 0;
    for (const auto& skill : *lumova::skills::load_skills()) n += skill.machine_report ? 1 : 0;
    return n;
}

}  // namespace

// The verdict needs enough samples and both speeds high enough. Reading at 9 fails even with
// writing at 50, and writing at 3 fails where 4 passes. Four samples fail at the very speeds that
// pass with five, since the minimum is five. A missing read figure doesn't block a fast verdict.
TEST(MachineReport, FiguresAndVerdict) {
    fakes::fix_machine_memory(16.0);
    struct Case {
        const char* name;
        std::optional<settings::LocalSpeed> speed;
        bool fast;
        std::optional<std::uint32_t> remeasure;
    } cases[] = {
        {"W 20, R 200", speed(20, 200, 5), true, 22},
        {"no read figure", speed(20, std::nullopt, 5), true, 33},
        {"R 9", speed(50, 9, 5), false, std::nullopt},
        {"R 100, W 3", speed(3, 100, 5), false, std::nullopt},
        {"R 100, W 4", speed(4, 100, 5), true, std::nullopt},
        {"four samples", speed(20, 200, 4), false, std::nullopt},
        {"none", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::Settings s;
        s.local_speed = c.speed;
        auto r = routing::build_machine_report(s, 16.0, false);
        EXPECT_EQ(r.fast, c.fast);
        // An empty expectation on a fast case, as for "R 100, W 4", means that the duration isn't
        // pinned down here, not that the report has none.
        if (c.remeasure) EXPECT_EQ(r.remeasure_seconds, c.remeasure);
        if (!c.fast) {
            // The two cases that are slow by their speeds are left out, as nothing is asserted
            // about their duration. With too few samples or no record, there must be no duration.
            if (std::string(c.name) != "R 9" && std::string(c.name) != "R 100, W 3")
                EXPECT_FALSE(r.remeasure_seconds);
        }
        auto j = routing::serialize_machine_report(r);
        std::vector<std::string> keys;
        for (auto& [k, v] : j.items()) keys.push_back(k);
        // The keys are not in alphabetical order, so this also requires a JSON type that keeps
        // insertion order.
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "readTokensPerSecond", "writeTokensPerSecond", "loadSeconds", "samples",
                            "minSamples", "measuredAtMs", "fast", "remeasureSeconds", "skills"}));
        EXPECT_EQ(j["minSamples"], 5);
        EXPECT_EQ(j["skills"].size(), reported_skills());
        EXPECT_EQ(j["skills"][0]["id"], "corriger");
    }
    // Without a record, unknown figures must be null rather than 0, which would read as a measured
    // speed. The sample count is a real zero.
    settings::Settings none;
    auto j = routing::serialize_machine_report(routing::build_machine_report(none, 16.0, false));
    EXPECT_TRUE(j["readTokensPerSecond"].is_null());
    EXPECT_TRUE(j["writeTokensPerSecond"].is_null());
    EXPECT_TRUE(j["loadSeconds"].is_null());
    EXPECT_TRUE(j["measuredAtMs"].is_null());
    EXPECT_TRUE(j["remeasureSeconds"].is_null());
    EXPECT_EQ(j["samples"], 0);
    // Figures are rounded to one decimal for display. 12.25 is exact in binary, so it is a true
    // tie and must go up to 12.3, and 3.14 becomes 3.1. Comparing the dumped text also catches
    // stray digits.
    settings::Settings rounded;
    rounded.local_speed = speed(12.25, 95.55, 5, 3.14);
    j = routing::serialize_machine_report(routing::build_machine_report(rounded, 16.0, false));
    EXPECT_EQ(j["writeTokensPerSecond"].dump(), "12.3");
    EXPECT_EQ(j["loadSeconds"].dump(), "3.1");
}

// Starts from five saved samples with load times 1 to 5 and measures five new rounds. The result
// holds eight samples: the last three old ones, reduced to their load times 3, 4 and 5, then the
// five new ones.
TEST(Remeasure, FiveRoundsKeepThreeLoadSamples) {
    fakes::ReadyEngine f;
    (void)settings::update_settings([](auto& s) {
        auto sp = speed(10, 100, 5, 2.0);
        for (std::size_t i = 0; i < sp.samples.size(); ++i) {
            sp.samples[i].load = 1.0 + i;
            sp.samples[i].at_ms = llm::now_ms() - 1000 + i;  // recent: kept beside the new ones
        }
        s.local_speed = sp;
    });
    for (int i = 0; i < 5; ++i)
        f.fake.push_answer({{"timings",
                             {{"predicted_n", 64},
                              {"predicted_per_second", 20.0 + i},
                              {"prompt_n", 400},
                              {"prompt_per_second", 300.0}}}});
    {
        // Makes sure the starting record was saved whole and carries this machine's identifier, so
        // that a later failure can be blamed on the measurement.
        auto st = settings::load_settings();
        ASSERT_TRUE(st.local_speed);
        ASSERT_EQ(st.local_speed->samples.size(), 5u);
        ASSERT_EQ(st.local_speed->machine, llm::machine_identifier());
    }
    // Drops the events sent while the engine started, so that only those of the measurement are
    // compared below.
    f.recorder.sink->clear();
    auto measured = llm::remeasure_machine(*f.engine);
    ASSERT_TRUE(measured) << measured.error();
    // The command's answer: the report of the record the measurement saved.
    const auto report = std::optional(
        routing::build_machine_report(settings::load_settings(), llm::ensure_ram_gb(), false));
    std::vector<std::string> progress;
    for (const auto& e : f.recorder.sink->named("machine-measure"))
        progress.push_back(e.payload.dump());
    // Five rounds give six events, because a first one announces 0 before any round is done.
    EXPECT_EQ(progress,
              (std::vector<std::string>{R"({"done":0,"total":5})", R"({"done":1,"total":5})",
                                        R"({"done":2,"total":5})", R"({"done":3,"total":5})",
                                        R"({"done":4,"total":5})", R"({"done":5,"total":5})"}));
    EXPECT_EQ(f.recorder.sink->named("engine-status").back().payload.dump(),
              R"({"state":"ready"})");
    auto s = settings::load_settings();
    ASSERT_TRUE(s.local_speed);
    ASSERT_EQ(s.local_speed->samples.size(), 8u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.local_speed->samples[i].load, 3.0 + i);
        // These samples had a writing speed of 10. It has to go, or the old speeds would weigh on
        // the new figure.
        EXPECT_FALSE(s.local_speed->samples[i].write);
    }
    // The rounds answered 20, 21, 22, 23 and 24, whose mean and median are both 22, so this check
    // doesn't tell which one is used.
    EXPECT_EQ(s.local_speed->tokens_per_second, 22.0);
    EXPECT_EQ(s.local_speed->measured_at_ms, s.local_speed->samples.back().at_ms);
    EXPECT_EQ(report->samples, 5u) << "load-only samples are not counted";
    EXPECT_FALSE(llm::machine_measure_running.load());
}

// Goes through three ways to get no measurement: one already running, a foreground request that
// keeps interrupting, and a removed local engine.
TEST(Remeasure, RefusalsAndInterruptions) {
    fakes::ReadyEngine f;
    // Raised by hand to stand for a measurement in progress. The refused call must leave it up,
    // since it belongs to the other run, and the test then lowers it itself.
    llm::machine_measure_running.store(true);
    EXPECT_EQ(llm::remeasure_machine(*f.engine).error(), "lumova mesure déjà ce PC.");
    EXPECT_TRUE(llm::machine_measure_running.load()) << "the running one keeps its flag";
    llm::machine_measure_running.store(false);

    // Every attempt of the first round is overtaken by a foreground request.
    for (int i = 0; i < 20; ++i) f.fake.push_answer({{"hold_until", "r" + std::to_string(i)}});
    // Chats sent while the engine started are already in the list, so the thread below counts from
    // here.
    const std::size_t before = f.chat_bodies().size();
    // For each attempt, the thread waits until its request has arrived, begins a foreground
    // request, and only then releases the answer. In the other order the attempt could finish
    // before being overtaken. The deadline bounds each wait if no further attempt comes.
    std::thread user([&] {
        for (int i = 0; i < 20; ++i) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (f.chat_bodies().size() < before + i + 1 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            { auto guard = llm::begin_local_request(); }
            f.fake.release("r" + std::to_string(i));
        }
    });
    auto out = llm::remeasure_machine(*f.engine);
    // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    user.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "La mesure a été interrompue : réessaie quand lumova est libre.");
    // An interrupted measurement must lower the flag too, or each later one would be refused as
    // already running.
    EXPECT_FALSE(llm::machine_measure_running.load());

    (void)settings::update_settings([](auto& s) { s.local_removed = true; });
    EXPECT_EQ(llm::remeasure_machine(*f.engine).error(),
              "L'IA locale est supprimée : réinstalle-la pour mesurer ce PC.");
}
