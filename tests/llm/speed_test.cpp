// The speed record in the settings, the benchmark round and the background rounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <future>
#include <thread>

#include "fakes/llama_server/fake_llama.hpp"
#include "llm/chat/benchmark.hpp"
#include "llm/engine/background_measure.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/server/machine.hpp"
#include "llm/server/server.hpp"
#include "settings/settings.hpp"
#include "support.hpp"

namespace llm = lumova::llm;
namespace st = lumova::settings;
using lumova::fakes::FakeLlama;
using lumova::test::DataHome;
using namespace std::chrono_literals;

namespace {

// The timestamp is the second parameter here but the last field of the sample, so w(10, 5) means a
// write speed of 10 at 5 ms. Read speed and load time stay absent unless given.
st::SpeedSample w(double write, std::uint64_t at, std::optional<double> read = {},
                  std::optional<double> load = {}) {
    return {write, read, load, at};
}
// With no write figure, such a sample is left out of the sample count and cannot create a record
// by itself.
st::SpeedSample only_load(double load, std::uint64_t at) {
    return {std::nullopt, std::nullopt, load, at};
}

// The headline speed and the measuring time are both set to 1, a value that none of the changed
// merge cases expects, so a merge that forgot to recompute them would show. The machine defaults
// to this one; passing another name makes the record foreign.
st::LocalSpeed record_of(std::vector<st::SpeedSample> samples,
                         std::string machine = llm::machine_identifier()) {
    st::LocalSpeed r;
    // This has to be the model name the engine code compares with: ValidityAndCount shows a record
    // with another name being refused.
    r.model = "gemma-4-E2B_q4_0-it.gguf";
    r.machine = std::move(machine);
    r.samples = std::move(samples);
    r.tokens_per_second = 1;
    r.measured_at_ms = 1;
    return r;
}

}  // namespace

// Figures that are zero, negative or not finite are dropped before the middle is taken, and
// nothing left gives no median. An even count averages the two middle figures: {4, 1, 3, 2} sorts
// to 1, 2, 3, 4 and gives 2.5.
TEST(SpeedRecord, Medians) {
    struct Case {
        std::vector<double> in;
        std::optional<double> want;
    } cases[] = {{{10, 20}, 15},
                 {{0, NAN, 12}, 12},
                 {{-1, INFINITY, 0}, std::nullopt},
                 {{}, std::nullopt},
                 {{3, 1, 2}, 2},
                 {{4, 1, 3, 2}, 2.5},
                 // Their sum overflows; their middle does not.
                 {{1.7e308, 1.7e308}, 1.7e308},
                 {{DBL_MAX, 1.7e308}, DBL_MAX * 0.5 + 1.7e308 * 0.5},
                 {{5e-324, 5e-324}, 5e-324}};
    // The comparison is exact, which rules out both simple ways of averaging. Adding first turns
    // 1.7e308 + 1.7e308 into infinity, while halving first turns each 5e-324, the smallest double
    // above zero, into 0.
    for (const auto& c : cases) EXPECT_EQ(llm::median_of_positive(c.in), c.want);
}

// Figures as large as a double holds go through the settings file and read back.
TEST(SpeedRecord, HugeFiguresRoundTripThroughTheFile) {
    DataHome home;
    // Two samples are needed, because a single one would give its own figure back without the
    // averaging that can overflow. All three figures are huge, so each of the three medians is put
    // to the test.
    llm::record_speed_sample(
        {w(1.7e308, 1000, 1.7e308, 1.7e308), w(1.7e308, 2000, 1.7e308, 1.7e308)});
    // The file is parsed directly instead of through load_settings, so the check covers the text
    // on disk and not a copy held in memory.
    const auto file = nlohmann::json::parse(lumova::test::slurp(home.app_dir() / "settings.json"));
    const auto read = st::deserialize_settings(file.at("settings"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->local_speed);
    EXPECT_EQ(read->local_speed->tokens_per_second, 1.7e308);
    EXPECT_EQ(read->local_speed->read_tokens_per_second, 1.7e308);
    EXPECT_EQ(read->local_speed->load_seconds, 1.7e308);
    EXPECT_EQ(read->local_speed->samples.size(), 2u);
}

TEST(SpeedRecord, MachineIdentifier) {
    EXPECT_EQ(llm::machine_identifier_for(16.0, 8), "16go-8c");
    EXPECT_EQ(llm::machine_identifier_for(15.5, 4), "16go-4c");
    EXPECT_EQ(llm::machine_identifier_for(14.5, 4), "14go-4c");
    EXPECT_EQ(llm::machine_identifier_for(7.49, 2), "7go-2c");
    // Comparing addresses shows that both calls return a reference to the same string.
    EXPECT_EQ(&llm::machine_identifier(), &llm::machine_identifier());
}

TEST(SpeedRecord, Merging) {
    // Ages are measured against the incoming sample's time and not the real clock, since stamps
    // this close to zero would otherwise all be too old. With an old sample at 1000, a new one at
    // 1000 + 30 * day leaves it exactly at the limit and kept; one more millisecond drops it.
    const std::uint64_t day = 86'400'000ULL;
    // Writes 10 to 24 at times 1000 to 1014 fill the record to its limit. Adding 100 pushes out
    // the 10, and the eighth of the fifteen values left, 18, is the new median.
    std::vector<st::SpeedSample> fifteen;
    for (int i = 0; i < 15; ++i) fifteen.push_back(w(10 + i, 1000 + i));
    struct Case {
        const char* name;
        std::optional<st::LocalSpeed> before;
        std::vector<st::SpeedSample> add;
        bool changed;
        // A kept sample without a write is listed as 0, and NAN marks a place whose value is not
        // compared.
        std::vector<double> writes_after;  // of the kept samples, in order
        // Trailing figures that a case leaves out are empty, which means the merged record must
        // have none.
        std::optional<double> tps, read, load;
    } cases[] = {
        {"first",
         std::nullopt,
         {w(10, 5), w(20, 6)},
         true,
         {10, 20},
         15,
         std::nullopt,
         std::nullopt},
        {"16th drops the oldest",
         record_of(fifteen),
         {w(100, 2000)},
         true,
         {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 100},
         18,
         std::nullopt,
         std::nullopt},
        {"exactly 30 days kept",
         record_of({w(10, 1000)}),
         {w(20, 1000 + 30 * day)},
         true,
         {10, 20},
         15},
        {"30 days and 1 ms dropped",
         record_of({w(10, 1000)}),
         {w(20, 1001 + 30 * day)},
         true,
         {20},
         20},
        {"clock set back: age 0", record_of({w(10, 5000)}), {w(20, 1000)}, true, {10, 20}, 15},
        {"only load, no write anywhere", std::nullopt, {only_load(3, 1)}, false, {}, std::nullopt},
        {"load joins a record",
         record_of({w(10, 1)}),
         {only_load(3, 2)},
         true,
         {10, 0},
         10,
         std::nullopt,
         3},
        {"empty sample skipped",
         record_of({w(10, 1)}),
         {st::SpeedSample{{}, {}, {}, 1}},
         false,
         {10},
         10},
        {"empty machine starts afresh",
         record_of({w(10, 1), w(10, 2)}, ""),
         {w(30, 3, 99)},
         true,
         {30},
         30,
         99},
        {"other machine starts afresh",
         record_of({w(10, 1)}, "1go-1c"),
         {w(30, 3)},
         true,
         {30},
         30},
        {"zero and NaN alone make no record",
         std::nullopt,
         {w(0, 1), w(NAN, 2), w(12, 3)},
         true,
         {12},
         12},
        {"zero and NaN in a record",
         record_of({w(0, 1), w(NAN, 2)}),
         {w(12, 3)},
         true,
         {0, NAN, 12},
         12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge works on the value passed in and touches no file, so this test needs no data
        // directory of its own.
        st::Settings s;
        s.local_speed = c.before;
        EXPECT_EQ(llm::merge_speed_samples(s, c.add), c.changed);
        // A merge that reports no change must leave the settings as they were, including having no
        // record at all. Skipping the rest also avoids reading the expected speed, which is empty
        // in the case with only a load time.
        if (!c.changed) {
            EXPECT_EQ(s.local_speed, c.before);
            continue;
        }
        ASSERT_TRUE(s.local_speed);
        std::vector<double> writes;
        for (const auto& x : s.local_speed->samples) writes.push_back(x.write.value_or(0));
        // The sizes must agree before the loop below indexes both lists with the same counter.
        ASSERT_EQ(writes.size(), c.writes_after.size());
        // NaN is unequal even to itself, so an expected NAN is skipped here; the size check above
        // still proves that its sample was kept.
        for (std::size_t i = 0; i < writes.size(); ++i)
            if (!std::isnan(c.writes_after[i])) EXPECT_EQ(writes[i], c.writes_after[i]) << i;
        EXPECT_EQ(s.local_speed->tokens_per_second, *c.tps);
        EXPECT_EQ(s.local_speed->read_tokens_per_second, c.read);
        EXPECT_EQ(s.local_speed->load_seconds, c.load);
        // Model and machine are also checked when the record is new or replaced, so the merge has
        // to fill them in itself.
        EXPECT_EQ(s.local_speed->model, "gemma-4-E2B_q4_0-it.gguf");
        EXPECT_EQ(s.local_speed->machine, llm::machine_identifier());
        // The measuring time comes from the last sample added, even if an older sample carries a
        // later stamp: with the clock set back it is 1000, although the sample at 5000 is kept.
        EXPECT_EQ(s.local_speed->measured_at_ms, c.add.back().at_ms);
    }
}

// Validity and count are separate questions and part ways on an empty machine name: the record's
// speed may still be used, but its samples count as zero. That fits the merge, which starts afresh
// on such a record.
TEST(SpeedRecord, ValidityAndCount) {
    st::Settings s;
    EXPECT_EQ(llm::get_valid_local_speed(s), std::nullopt);
    s.local_speed = record_of({w(10, 1), only_load(2, 2), w(11, 3)});
    EXPECT_EQ(llm::count_speed_samples(s), 2u);  // load-only samples never count
    s.local_speed->machine = "";
    EXPECT_TRUE(llm::get_valid_local_speed(s));
    EXPECT_EQ(llm::count_speed_samples(s), 0u);
    s.local_speed->machine = "1go-1c";
    EXPECT_FALSE(llm::get_valid_local_speed(s));
    // The right machine is put back first, so that the wrong model alone explains the refusal.
    s.local_speed->machine = llm::machine_identifier();
    s.local_speed->model = "autre.gguf";
    EXPECT_FALSE(llm::get_valid_local_speed(s));
}

// Both threads read, change and save the same settings forty times. If either saved a stale copy,
// it would undo the other's last change, and the final name or the newest sample would be missing.
TEST(SpeedRecord, RacingSetterLosesNothing) {
    DataHome home;
    auto samples = std::async(std::launch::async, [] {
        for (int i = 0; i < 40; ++i)
            llm::record_speed_sample({w(10 + i, 1000 + static_cast<std::uint64_t>(i))});
    });
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(st::update_settings(
            [i](st::Settings& s) { s.profile.name = "nom " + std::to_string(i); }));
    // Waiting here ensures that all forty samples are in before the settings are read, and passes
    // on an exception from the other thread.
    samples.get();
    auto s = st::load_settings();
    EXPECT_EQ(s.profile.name, "nom 39");
    ASSERT_TRUE(s.local_speed);
    // Only the limit of fifteen drops samples here, as the stamps 1000 to 1039 are far less than
    // 30 days apart. The last write is 10 + 39 = 49.
    EXPECT_EQ(s.local_speed->samples.size(), 15u);
    EXPECT_EQ(s.local_speed->samples.back().write, 49);
}

TEST(SpeedRecord, NoWriteWhenNothingChanges) {
    DataHome home;
    (void)st::load_settings();  // the first load saves the installation's identifier
    const auto path = st::settings_path();
    // The baseline must be taken after the pending write has landed, or that late write would look
    // like one caused by the calls under test.
    std::this_thread::sleep_for(400ms);  // the store writes shortly after a change
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto text = lumova::test::slurp(path);
    // Neither the empty sample nor the lone load time can start a record, and the list in the next
    // call is empty, so there is nothing to save.
    llm::record_speed_sample({st::SpeedSample{{}, {}, {}, 5}, only_load(4, 6)});
    llm::record_speed_sample({});
    std::this_thread::sleep_for(400ms);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The text alone would not reveal a rewrite with the same content. The modification time shows
    // a rewrite in place, and the inode shows a file replaced by a new one.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(lumova::test::slurp(path), text);
}

TEST(Benchmark, ExactContent) {
    const std::string paragraph =
        "Le comité a examiné les devis reçus pour la rénovation des bureaux, les délais annoncés "
        "par chaque "
        "entreprise et les garanties proposées. ";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += paragraph;
    // The size is in bytes, so an accented letter counts as two in UTF-8: 145 bytes a paragraph,
    // ten times over.
    EXPECT_EQ(ten.size(), 1450u);
    // The number stands ahead of the long text, so prompts with different numbers part almost at
    // once and a server that reuses a common prefix gains next to nothing from the round before.
    EXPECT_EQ(llm::benchmark_content(1734567890123ULL),
              "Relevé 1734567890123. " + ten +
                  "\nÉcris les nombres de un à trente en toutes lettres, séparés par des virgules, "
                  "sans rien d'autre.");
    auto o = llm::benchmark_options();
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.max_tokens, 48u);
    EXPECT_FALSE(o.think);
    EXPECT_FALSE(o.response_schema);
}

// A round needs enough predicted tokens and a numeric write speed, or it fails. The read speed is
// optional: it is dropped when only one prompt token was read, even though the server gave a rate.
// A missing token count is reported as 0.
TEST(Benchmark, TimingsTable) {
    using R = std::expected<llm::SpeedRound, std::string>;
    struct Case {
        const char* body;
        R want;
    } cases[] = {
        {R"({"timings":{"prompt_n":1,"prompt_per_second":90,"predicted_n":48,"predicted_per_second":11.2}})",
         llm::SpeedRound{11.2, std::nullopt}},
        {R"({"timings":{"prompt_n":412,"prompt_per_second":95.5,"predicted_n":48,"predicted_per_second":11.2}})",
         llm::SpeedRound{11.2, 95.5}},
        {R"({"timings":{"predicted_n":12,"predicted_per_second":30}})",
         std::unexpected("mesure trop courte (12 tokens)")},
        {R"({"timings":{"predicted_n":12.5,"predicted_per_second":30}})",
         std::unexpected("mesure trop courte (12.5 tokens)")},
        {R"({"timings":{"predicted_per_second":30}})",
         std::unexpected("mesure trop courte (0 tokens)")},
        {R"({"error":{"code":401,"message":"Invalid API Key"}})",
         std::unexpected("chronométrage absent")},
        {R"({"timings":{"predicted_n":40,"predicted_per_second":"vite"}})",
         std::unexpected("chronométrage absent")},
    };
    // Comparing two expected values also compares their errors, so the messages have to match word
    // for word.
    for (const auto& c : cases) EXPECT_EQ(llm::read_speed_round(c.body), c.want) << c.body;
    auto bad = llm::read_speed_round("<html>");
    ASSERT_FALSE(bad);
    // This message comes from the JSON library, so only a fragment of it is checked.
    EXPECT_NE(bad.error().find("parse error"), std::string::npos);
}

namespace {

struct RunningServer {
    DataHome home;
    FakeLlama fake;
    std::shared_ptr<lumova::test::RecordingSink> sink =
        std::make_shared<lumova::test::RecordingSink>();
    llm::Engine engine{{sink, {}, {}, {}}};
    RunningServer() {
        auto model = home.models_dir() / "m.gguf";
        lumova::test::spit(model, "x");
        auto s = llm::launch_server(model, std::nullopt);
        // An exception is used because the fatal assertions of GoogleTest return from the function
        // and cannot be used in a constructor.
        if (!s || !llm::wait_server_healthy(*s)) throw std::runtime_error("no server");
        engine.process = std::move(*s);
    }
    ~RunningServer() { llm::stop_engine_server(engine); }
    // The process slot must be filled, so this cannot be called after the server has been stopped.
    llm::ChatEndpoint endpoint() {
        return llm::local_endpoint(engine.process->port, engine.process->api_key);
    }
    void set_samples(int n) {
        // The record is rebuilt within one update, so a running task cannot load it half filled.
        // The stamps lie within the last second, which keeps the samples from aging out when a
        // real round adds its own.
        ASSERT_TRUE(st::update_settings([n](st::Settings& s) {
            s.local_speed.reset();
            for (int i = 0; i < n; ++i)
                llm::merge_speed_samples(
                    s, {w(10, llm::now_ms() - 1000 + static_cast<std::uint64_t>(i))});
        }));
    }
    // Starts the task with short waits; the future is ready once it stops.
    std::future<void> start(std::function<void(std::uint64_t)> on_round = {}) {
        // The callback is stored in a copyable std::function, while a promise can only be moved.
        // Sharing it solves that and keeps it alive for as long as the task holds the callback.
        auto stopped = std::make_shared<std::promise<void>>();
        auto fut = stopped->get_future();
        // The caller raises the flag and the task lowers it on stopping. Raised after the call, it
        // could stay set for a task that had already ended.
        llm::background_measure_running = true;
        llm::BackgroundMeasureOptions o;
        // The task asks for a delay with its round number, so this hook also lets a test count the
        // rounds.
        o.delay = [on_round](std::uint64_t r) {
            if (on_round) on_round(r);
            return std::chrono::milliseconds(20);
        };
        // The load of the test machine must not put off a round.
        o.cpu_idle = [] { return true; };
        o.on_stop = [stopped] { stopped->set_value(); };
        llm::measure_speed_in_background(engine, std::move(o));
        return fut;
    }
};

}  // namespace

TEST(Benchmark, RoundAgainstTheServer) {
    RunningServer r;
    // No predicted_n is given, so the count has to follow from the text sent: sixty pieces are
    // enough for a round, while the single piece queued further down is refused as 1 token.
    r.fake.push_answer(
        {{"repeat", {{"text", "un, "}, {"count", 60}}},
         {"timings",
          {{"prompt_n", 412}, {"prompt_per_second", 95.5}, {"predicted_per_second", 11.2}}}});
    auto round = llm::measure_local_speed(r.endpoint(), 42);
    ASSERT_TRUE(round) << round.error();
    EXPECT_EQ(*round, (llm::SpeedRound{11.2, 95.5}));
    auto body = nlohmann::json::parse(r.fake.requests().at(0)["body"].get<std::string>());
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["max_tokens"], 48);
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["messages"][0]["content"], llm::benchmark_content(42));
    r.fake.push_answer({{"deltas", {"un"}}});
    EXPECT_EQ(llm::measure_local_speed(r.endpoint(), 43),
              std::unexpected(std::string("mesure trop courte (1 tokens)")));
}

TEST(BackgroundMeasure, FourSamplesThenAFifth) {
    RunningServer r;
    r.set_samples(4);
    // Forty-eight pieces are as many as the benchmark asks for, so the round is long enough to be
    // recorded.
    r.fake.push_answer({{"repeat", {{"text", "x"}, {"count", 48}}},
                        {"timings", {{"predicted_per_second", 12.5}}}});
    auto stopped = r.start();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    // The flag must already be down when on_stop runs, since the test reads it as soon as the
    // future is ready.
    EXPECT_FALSE(llm::background_measure_running.load());
    auto s = st::load_settings();
    EXPECT_EQ(llm::count_speed_samples(s), 5u);
    EXPECT_EQ(s.local_speed->samples.back().write, 12.5);
    EXPECT_EQ(r.fake.requests().size(), 1u);
    // The fixture launches its server without giving it the sink, so this single status comes from
    // the background task.
    EXPECT_EQ(r.sink->count("engine-status"), 1u);
    EXPECT_EQ(r.sink->events().at(0).payload.dump(), R"({"state":"ready"})");
}

// Five samples are the goal, so the task must end on its own without sending a request.
TEST(BackgroundMeasure, FiveSamplesStopAtOnce) {
    RunningServer r;
    r.set_samples(5);
    auto stopped = r.start();
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(r.fake.requests().empty());
}

// An engine with an empty process slot must end the task rather than keep it waiting for a server.
TEST(BackgroundMeasure, NoServerStops) {
    DataHome home;
    llm::Engine engine;
    auto stopped = std::make_shared<std::promise<void>>();
    auto fut = stopped->get_future();
    llm::background_measure_running = true;
    llm::BackgroundMeasureOptions o;
    o.delay = [](std::uint64_t) { return std::chrono::milliseconds(10); };
    o.cpu_idle = [] { return true; };
    o.on_stop = [stopped] { stopped->set_value(); };
    llm::measure_speed_in_background(engine, o);
    ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(llm::background_measure_running.load());
}

TEST(BackgroundMeasure, ForegroundRequestAbandonsTheRound) {
    RunningServer r;
    r.set_samples(4);
    // The answer is held back, so the round is certain to be still open when the foreground
    // request begins.
    r.fake.push_answer({{"hold_until", "libere"}, {"repeat", {{"text", "x"}, {"count", 48}}}});
    std::atomic<std::uint64_t> rounds{0};
    auto stopped = r.start([&](std::uint64_t n) { rounds = n; });
    // Waits up to 1000 times 5 ms, about five seconds, for the round's request to reach the
    // server; starting the foreground request earlier would leave nothing to abandon.
    for (int i = 0; i < 1000 && r.fake.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(r.fake.requests().size(), 1u);
    {
        auto fg = llm::begin_local_request();
        EXPECT_TRUE(r.fake.wait_for_event("closed", 5s));  // the round's request is dropped
        fg.complete();
    }
    r.fake.release("libere");
    // Nothing was recorded; stop the task by taking the server away.
    const auto seen = rounds.load();
    // A higher round number proves that the task survived the dropped round and went on waking up.
    for (int i = 0; i < 1000 && rounds.load() < seen + 1; ++i) std::this_thread::sleep_for(5ms);
    llm::stop_engine_server(r.engine);
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(llm::count_speed_samples(st::load_settings()), 4u);
}

TEST(BackgroundMeasure, LocalModeNeverMeasures) {
    RunningServer r;
    r.set_samples(4);
    ASSERT_TRUE(
        st::update_settings([](st::Settings& s) { s.engine_mode = st::EngineMode::Local; }));
    std::atomic<std::uint64_t> rounds{0};
    auto stopped = r.start([&](std::uint64_t n) { rounds = n; });
    // Five wake-ups without a request show that the task keeps waiting in this mode instead of
    // measuring or stopping.
    for (int i = 0; i < 2000 && rounds.load() < 5; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(rounds.load(), 5u);
    EXPECT_TRUE(r.fake.requests().empty());
    r.set_samples(5);  // enough samples from elsewhere: it stops at its next wake
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
}

TEST(BackgroundMeasure, RoundDelays) {
    // The pairs sit on both sides of each step: the first wait is 20 s, round 19 still waits 30 s,
    // and round 20 is the first at 120 s.
    struct Case {
        std::uint64_t round;
        std::chrono::milliseconds want;
    } cases[] = {{0, 20s}, {1, 30s}, {19, 30s}, {20, 120s}, {500, 120s}};
    for (const auto& c : cases) EXPECT_EQ(llm::background_round_delay(c.round), c.want) << c.round;
}
