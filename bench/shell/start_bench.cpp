// Start of the core process with the real wiring in a fresh temporary home (telemetry off):
// exec to both pages loaded, the set-up step alone, idle resident memory, and "Quitter lumova"
// to the end of the process; beside a minimal WebKitGTK window. The allocator comparison runs the
// language identifier's burst with and without the allocator settings. Each start is a process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "util/process.hpp"

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The figures one start printed, plus "ended" (monotonic ns when the process had ended).
std::optional<std::map<std::string, double>> start_once(const char* mode) {
    char tmpl[] = "/tmp/lumova-startbench-XXXXXX";
    const std::filesystem::path home = mkdtemp(tmpl);
    lumova::util::Command c;
    c.argv = {LUMOVA_START_CHILD, mode};
    auto env = lumova::util::current_environment();
    env["HOME"] = home.string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["LUMOVA_TELEMETRY"] = "0";
    env["LUMOVA_API_URL"] = " ";
    c.env = std::move(env);
    auto out = lumova::util::run_process(c, {}, std::chrono::seconds(60));
    const double ended = static_cast<double>(monotonic_ns());
    std::filesystem::remove_all(home);
    if (!out || out->status != 0) {
        return std::nullopt;
    }
    std::map<std::string, double> figures;
    std::istringstream lines(out->out);
    std::string word;
    double value = 0;
    while (lines >> word >> value) figures[word] = value;
    figures["ended"] = ended;
    return figures;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void run(benchmark::State& state, const char* mode) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    std::vector<double> loaded, setup, quit;
    double rss = 0;
    for (auto _ : state) {
        auto f = start_once(mode);
        if (!f) {
            state.SkipWithError("start failed");
            return;
        }
        loaded.push_back((*f)["loaded"]);
        rss = (*f)["rss"] / 1024.0;
        if (f->count("setup")) setup.push_back((*f)["setup"]);
        // Includes the parent noticing the end of its child.
        if (f->count("quit")) quit.push_back(((*f)["ended"] - (*f)["quit"]) / 1e6);
    }
    state.counters["loaded_ms_median"] = median(loaded);
    state.counters["idle_rss_mib"] = rss;
    if (!setup.empty()) state.counters["setup_ms_median"] = median(setup);
    if (!quit.empty()) state.counters["quit_to_end_ms_median"] = median(quit);
}

void allocator(benchmark::State& state, const char* mode) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    for (auto _ : state) {
        auto f = start_once(mode);
        if (!f) {
            state.SkipWithError("start failed");
            return;
        }
        state.counters["rss_start_mib"] = (*f)["rss_start"] / 1024.0;
        state.counters["rss_after_burst_mib"] = (*f)["rss_burst"] / 1024.0;
        state.counters["burst_growth_mib"] = ((*f)["rss_burst"] - (*f)["rss_start"]) / 1024.0;
    }
}

void BM_StartLumova(benchmark::State& state) { run(state, "lumova"); }
void BM_StartMinimalWebView(benchmark::State& state) { run(state, "minimal"); }
void BM_AllocatorTuned(benchmark::State& state) { allocator(state, "cld2"); }
void BM_AllocatorGlibcDefaults(benchmark::State& state) { allocator(state, "cld2-untuned"); }
BENCHMARK(BM_StartLumova)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_StartMinimalWebView)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocatorTuned)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AllocatorGlibcDefaults)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
