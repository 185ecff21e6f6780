// A diagnostics report over three 600 KiB logs, and the upload of 2000 queued events to the
// loopback relay.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "diagnostics/diagnostics.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "log/log.hpp"
#include "settings/token_vault.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/state_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

// Created on first use and kept until the process ends, because the API address put in the
// environment by `setup` points at this server for both benchmarks.
fakes::FakeCloud& cloud() {
    static fakes::FakeCloud c;
    return c;
}

diagnostics::ReportSources& sources() {
    static diagnostics::ReportSources s;
    return s;
}

// The static's initializer runs once, so both benchmarks can call this first and whichever runs
// first prepares the data. The environment must be changed before the state is saved and the log
// directory is asked for, since those paths are meant to fall under the temporary root.
void setup() {
    static bool done = [] {
        // A writable array is needed here: `mkdtemp` replaces the six X characters in place.
        char tmpl[] = "/tmp/lumova-diagnostics-bench-XXXXXX";
        fs::path root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::unsetenv("LUMOVA_TELEMETRY");
        settings::set_token_vault(nullptr);
        ::setenv("LUMOVA_API_URL", (cloud().url() + "/v1/").c_str(), 1);
        telemetry::State st;
        // The first eight characters of this identifier come back in the log lines below, next to
        // a bearer token and a key option.
        st.install = "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f";
        st.installed = "2026-12-01";
        telemetry::save_telemetry_state(st);
        auto dir = log::ensure_log_dir().value();
        for (const char* name : {"lumova.log", "llama-server.log", "llama-server.log.1"}) {
            std::ofstream out(dir / name);
            std::string line =
                "2026-12-16 10:00:00 moteur : requête servie en 812 ms, Authorization: Bearer "
                "eyJhbGciOiJIUzI1NiJ9.abc --api-key 0123456789abcdef install:3f2b8c1e\n";
            // Whole lines are written until 614,400 bytes are reached, so each file ends less than
            // one line past 600 KiB.
            for (std::size_t n = 0; n < 600 * 1024; n += line.size()) out << line;
        }
        sources().version = "1.4.0";
        sources().microphones = [] { return std::vector<std::string>{"Micro interne"}; };
        return true;
    }();
    (void)done;
}

void BM_CollectDiagnostics(benchmark::State& state) {
    setup();
    for (auto _ : state) {
        auto path =
            diagnostics::collect_diagnostics(sources(), "app:plantage", std::string("détail"));
        if (!path) state.SkipWithError("no report");
    }
}
BENCHMARK(BM_CollectDiagnostics)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Upload2000Events(benchmark::State& state) {
    setup();
    // Asked for after `setup`, once the environment names the temporary directories.
    const auto path = telemetry::queue_file_path().value();
    for (auto _ : state) {
        // The queue is rewritten before each upload, so that every round starts from the same 2000
        // events. The pause keeps this preparation out of the measured time.
        state.PauseTiming();
        {
            // The inner block closes the stream, which flushes the last lines to disk before the
            // queue is counted and sent.
            std::ofstream out(path, std::ios::trunc);
            const auto t = static_cast<long>(::time(nullptr));
            for (int i = 0; i < 2000; ++i)
                out << R"({"n":"jour_actif","p":{"i":)" << i << R"(},"t":)" << t << "}\n";
        }
        telemetry::count_pending_telemetry();
        state.ResumeTiming();
        // Any outcome but `Done` marks the benchmark as failed, so that the time of an incomplete
        // upload is not taken for a result.
        if (telemetry::send_telemetry_batch("1.4.0") != telemetry::SendOutcome::Done)
            state.SkipWithError("not sent");
    }
}
BENCHMARK(BM_Upload2000Events)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
