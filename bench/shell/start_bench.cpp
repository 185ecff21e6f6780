// Start time (exec to both pages loaded) and idle resident memory of the core process, beside a
// minimal WebKitGTK window measured the same way. Each start runs in a fresh process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

#include "util/process.hpp"

namespace {

struct Start {
    double loaded_ms = 0;
    double rss_mib = 0;
};

std::optional<Start> start_once(const char* mode) {
    lumova::util::Command c;
    c.argv = {LUMOVA_START_CHILD, mode};
    auto out = lumova::util::run_process(c, {}, std::chrono::seconds(60));
    if (!out || out->status != 0) {
        return std::nullopt;
    }
    Start s;
    std::istringstream lines(out->out);
    std::string word;
    while (lines >> word) {
        if (word == "loaded") {
            lines >> s.loaded_ms;
        } else if (word == "rss") {
            long kib = 0;
            lines >> kib;
            s.rss_mib = kib / 1024.0;
        }
    }
    return s;
}

void run(benchmark::State& state, const char* mode) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    std::vector<double> loaded;
    double rss = 0;
    for (auto _ : state) {
        auto s = start_once(mode);
        if (!s) {
            state.SkipWithError("start failed");
            return;
        }
        loaded.push_back(s->loaded_ms);
        rss = s->rss_mib;
    }
    std::sort(loaded.begin(), loaded.end());
    state.counters["loaded_ms_median"] = loaded[loaded.size() / 2];
    state.counters["idle_rss_mib"] = rss;
}

void BM_StartLumova(benchmark::State& state) { run(state, "lumova"); }
void BM_StartMinimalWebView(benchmark::State& state) { run(state, "minimal"); }
BENCHMARK(BM_StartLumova)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_StartMinimalWebView)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
