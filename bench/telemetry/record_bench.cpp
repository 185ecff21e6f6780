// record_event's own cost (it only builds the line and hands the append to the blocking pool),
// and how many lines per second then reach the queue file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "settings/settings.hpp"
#include "telemetry/events.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

// The static initialiser runs once per process, whichever benchmark calls first. Every benchmark
// here calls this before touching telemetry or settings, because the environment must point at the
// temporary home before a path is derived from it.
fs::path setup_home() {
    static fs::path root = [] {
        char tmpl[] = "/tmp/lumova-record-bench-XXXXXX";
        fs::path r = ::mkdtemp(tmpl);
        ::setenv("HOME", r.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
        ::unsetenv("LUMOVA_TELEMETRY");
        // Held from load to save, so the read, change and write are one step for other holders of
        // the lock.
        std::lock_guard lock(telemetry::state_lock());
        auto s = telemetry::load_telemetry_state();
        s.installed = "2026-03-01";
        telemetry::save_telemetry_state(s);
        return r;
    }();
    return root;
}

// Reads the whole queue file on each call, and counts 0 when there is no path.
std::size_t queued_lines() {
    auto path = telemetry::queue_file_path();
    return path ? telemetry::read_queue_lines(*path).size() : 0;
}

void BM_RecordEvent(benchmark::State& state) {
    setup_home();
    for (auto _ : state)
        telemetry::record_event("barre_ouverte", telemetry::build_one_prop("entree", "selection"));
}
// Five repetitions reported only as aggregates such as mean and median, not run by run.
BENCHMARK(BM_RecordEvent)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LoadSettings(benchmark::State& state) {
    setup_home();
    for (auto _ : state) benchmark::DoNotOptimize(settings::load_settings());
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// Reads back the state that setup_home saved, so the file exists.
void BM_LoadState(benchmark::State& state) {
    setup_home();
    for (auto _ : state) benchmark::DoNotOptimize(telemetry::load_telemetry_state());
}
BENCHMARK(BM_LoadState)->Unit(benchmark::kMicrosecond);

// The context is filled once before the loop, which leaves clock reads out of the figure: it shows
// the share of record_event spent on building the line.
void BM_BuildLine(benchmark::State& state) {
    setup_home();
    telemetry::EventContext ctx;
    ctx.installed = "2026-03-01";
    ctx.engine_mode = "auto";
    ctx.today = util::clock().local_now();
    ctx.now_seconds = util::now_ms() / 1000;
    for (auto _ : state)
        benchmark::DoNotOptimize(telemetry::build_event_line(
            "barre_ouverte", telemetry::build_one_prop("entree", "selection"), ctx));
}
BENCHMARK(BM_BuildLine)->Unit(benchmark::kMicrosecond);

void BM_LinesReachTheQueue(benchmark::State& state) {
    setup_home();
    // Below the trim bound (2050 pending), so every line stays in the file.
    const std::size_t n = 2000;
    for (auto _ : state) {
        if (auto path = telemetry::queue_file_path()) telemetry::rewrite_queue(*path, {});
        // Must follow the rewrite, so that it sees the emptied queue and not lines left by the
        // earlier benchmarks.
        telemetry::count_pending_telemetry();
        const std::size_t before = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i)
            telemetry::record_event("barre_ouverte", telemetry::build_one_prop("entree", "vide"));
        // Polls until all lines are in the file, giving up after 6,000 sleeps of 5 ms, at least 30
        // seconds. The polling reads and sleeps fall inside the measured time.
        for (int i = 0; i < 6000 && queued_lines() < before + n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Spans the record_event calls and the wait: 2,000 lines in 0.5 s would give 4,000 lines
        // per second.
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Counts what really arrived, so a wait that gave up still yields a rate for the lines
        // written.
        state.counters["lines_per_s"] = static_cast<double>(queued_lines() - before) / s;
    }
}
BENCHMARK(BM_LinesReachTheQueue)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
