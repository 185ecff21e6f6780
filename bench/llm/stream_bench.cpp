// stream_chat over 100,000 small pieces from the llama-server stand-in: pieces per second, and
// the delay from the moment the stand-in sent a piece to its on_delta call (median, p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>

#include "fakes/llama_server/fake_llama.hpp"
#include "llm/chat/client.hpp"
#include "llm/server/server.hpp"

namespace fs = std::filesystem;

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// range(0): 0 sends as fast as the stand-in can (throughput); otherwise the pieces per second it
// spreads evenly, below what the client takes, so the delay is the client's own.
void BM_StreamChat100k(benchmark::State& state) {
    const long count = 100000;
    std::string tmpl = (fs::temp_directory_path() / "lumova-bench-stream-XXXXXX").string();
    fs::path home = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    lumova::fakes::FakeLlama fake;
    fs::path model = home / "m.gguf";
    std::ofstream(model) << "x";
    auto server = lumova::llm::launch_server(model, std::nullopt);
    if (!server || !lumova::llm::wait_server_healthy(*server)) {
        state.SkipWithError("no server");
        return;
    }
    auto ep = lumova::llm::local_endpoint(server->port, server->api_key);
    lumova::llm::ChatOptions opts;
    opts.max_tokens = 200000;
    std::vector<lumova::llm::ChatMessage> msgs = {{"user", "Compte", {}}};
    std::vector<double> delays;
    delays.reserve(count * 3);
    long pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fake.push_answer({{"repeat", {{"text", "t"}, {"count", count}}},
                          {"stamp", true},
                          {"rate_per_s", static_cast<double>(state.range(0))}});
        state.ResumeTiming();
        auto r = lumova::llm::stream_chat(ep, msgs, opts, [&](std::string_view piece) {
            long long sent = 0;
            std::from_chars(piece.data() + 1, piece.data() + piece.size(), sent);
            delays.push_back(static_cast<double>(now_ns() - sent) / 1e6);
            ++pieces;
        });
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    std::sort(delays.begin(), delays.end());
    state.counters["deltas_per_s"] =
        benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kIsRate);
    if (!delays.empty()) {
        state.counters["median_delay_ms"] = delays[delays.size() / 2];
        state.counters["p99_delay_ms"] = delays[delays.size() * 99 / 100];
    }
    lumova::llm::kill_server(std::move(*server));
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace

BENCHMARK(BM_StreamChat100k)
    ->Arg(0)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
