// The real screen probe under weston's headless backend: start, release, answer.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "os/screen_probe.hpp"
#include "util/process.hpp"

using namespace lumova;
namespace fs = std::filesystem;

// A headless weston runs in a private runtime directory, and this process's Wayland variables are
// then pointed at it. Each round starts the probe child, sleeps for the argument's milliseconds
// and reads the answer. That sleep is inside the timed part, so the row for 800 includes at least
// 800 ms a round. One compositor serves all the rounds and is stopped before its directory is
// removed.
static void BM_WestonProbe(benchmark::State& state) {
    auto weston = util::find_in_path("weston");
    if (!weston) {
        state.SkipWithError("weston missing");
        return;
    }
    auto runtime = fs::temp_directory_path() / ("lumova-probe-bench-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    // A runtime directory is expected to be open to its owner alone, mode 0700.
    fs::permissions(runtime, fs::perms::owner_all);
    util::Command w;
    w.argv = {weston->string(), "--backend=headless-backend.so",
              "--use-pixman",   "--width=1600",
              "--height=900",   "--socket=bench",
              "--idle-time=0",  "--no-config"};
    auto env = util::current_environment();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    w.env = env;
    w.kill_with_parent = true;
    auto compositor = util::spawn_process(w);
    // Weston creates its socket here under the --socket name, and no client can connect before it
    // exists.
    while (!fs::exists(runtime / "bench"))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "bench", 1);
    int answered = 0;
    for (auto _ : state) {
        auto child = os::probe_display_backend(LUMOVA_PROGRAM);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        os::read_screen_probe(std::move(*child));
        // Adds 1 for a round that left a rectangle, so five good rounds read 5.
        answered += os::screen_probe_rect().has_value();
    }
    state.counters["answered"] = answered;
    compositor->kill(SIGTERM);
    compositor->wait();
    fs::remove_all(runtime);
}
// The argument: how long the capture lets the child start before it is released (ms).
BENCHMARK(BM_WestonProbe)
    ->Arg(0)
    ->Arg(800)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
