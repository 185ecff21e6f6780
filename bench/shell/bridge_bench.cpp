// The page bridge in one real web view under X: invoke round trip (page → core → page) and
// event throughput (core → page, in order).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

namespace {

using lumova::shell::App;
using lumova::shell::Json;

// The script is loaded by address rather than inlined, because the policy set in bench_app,
// default-src 'self', blocks inline scripts.
constexpr const char* page = R"(<!doctype html><html><head><meta charset="utf-8">
<script type="module" src="/assets/bench.js"></script></head><body></body></html>)";

// The running count doubles as the index expected next: if 0, 1, 3 arrive, the third event is
// compared with 2 and clears the ordered flag. A lost event leaves the count short of the target,
// so events_done is never invoked and the wait in BM_EventThroughput times out. Ready is set only
// once the listener is registered.
constexpr const char* bench_js = R"(
window.__count = 0;
window.__ordered = true;
window.__LUMOVA__.listen("bench-event", (e) => {
  if (e.payload.i !== window.__count) window.__ordered = false;
  window.__count++;
  if (window.__count === window.__target) {
    window.__LUMOVA__.invoke("events_done", {ordered: window.__ordered});
  }
}).then(() => { window.__ready = true; });
)";

std::atomic<bool> events_done{false};
std::atomic<bool> events_ordered{false};
// Arrival of each sequential call at the core: the gap between two is one whole round trip
// (the page's clock is too coarse to time a single call).
std::vector<std::chrono::steady_clock::time_point> ping_times;

bool handler(lumova::shell::Invoke& call) {
    if (call.command == "events_done") {
        // The order result is stored before the done flag, so whoever sees done also reads this
        // run's result. A missing field counts as out of order.
        events_ordered = call.args.value("ordered", false);
        events_done = true;
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "ping") {
        // Stamped before the reply, so the gap to the next stamp covers the answer's way back and
        // the page's next call.
        ping_times.push_back(std::chrono::steady_clock::now());
        call.reply.resolve(call.args);
        return true;
    }
    return false;
}

// Builds the app on the first call and returns the same one afterwards, so both benchmarks share
// one window and one page.
App& bench_app() {
    static std::optional<App> app;
    if (app) {
        return *app;
    }
    lumova::shell::AppContext c;
    c.product_name = "lumova";
    c.identifier = "io.lumova.desktop.bench";
    c.package.version = "0.4.4";
    lumova::shell::WindowConfig w;
    w.label = "popup";
    w.title = "lumova";
    w.width = 600;
    w.height = 360;
    c.windows = {w};
    c.permissions.windows = {"popup"};
    // The page's script registers its listener through the bridge, which needs the listen
    // operation.
    c.permissions.operations = {"plugin:event|listen", "plugin:event|unlisten"};
    c.content_security_policy = "default-src 'self'";
    c.assets =
        std::make_shared<lumova::shell::MapAssets>(std::map<std::string, std::string, std::less<>>{
            {"/index.html", page}, {"/assets/bench.js", bench_js}});
    lumova::shell::ShellConfig config;
    config.argv = {"shell_bridge_bench"};
    config.single_instance = false;
    config.command_handler = handler;
    auto built = lumova::shell::build_shell(config, c);
    if (!built || !built->app) {
        std::fprintf(stderr, "shell: %s\n", built ? "?" : built.error().c_str());
        std::exit(1);
    }
    app.emplace(*built->app);
    auto* view = lumova::shell::testing::web_view(*app, "popup");
    // Waits for the page's listener: events sent earlier would be missed and the count would never
    // reach its target.
    lumova::test::pump_until([&] {
        auto r = lumova::test::run_js(view, "return window.__ready === true;");
        return r && *r == true;
    });
    return *app;
}

WebKitWebView* bench_view() { return lumova::shell::testing::web_view(bench_app(), "popup"); }

// One iteration: the page makes 1000 sequential calls; median and 90th percentile of the round
// trips, in microseconds.
void BM_InvokeRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    auto* view = bench_view();
    std::vector<double> gaps;
    for (auto _ : state) {
        // Without this, the pause between two iterations would be recorded as a round trip.
        ping_times.clear();
        // Each await holds back the next call, so 1000 calls give 999 gaps.
        auto r = lumova::test::run_js(view, R"(
            for (let i = 0; i < 1000; i++) await window.__LUMOVA__.invoke("ping", {i});
            return true;)");
        if (!r) {
            state.SkipWithError("script failed");
            return;
        }
        for (std::size_t i = 1; i < ping_times.size(); ++i) {
            gaps.push_back(
                std::chrono::duration<double, std::micro>(ping_times[i] - ping_times[i - 1])
                    .count());
        }
    }
    std::sort(gaps.begin(), gaps.end());
    // Three full iterations leave 2997 sorted gaps: the median is at index 1498 and the 90th
    // percentile at index 2697.
    state.counters["median_us"] = gaps[gaps.size() / 2];
    state.counters["p90_us"] = gaps[gaps.size() * 9 / 10];
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond);

// One iteration: 20,000 events emitted from a worker thread; time until the page has them all.
void BM_EventThroughput(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X server");
        return;
    }
    App& app = bench_app();
    auto* view = bench_view();
    constexpr int count = 20000;
    double rate = 0;
    bool ordered = true;
    for (auto _ : state) {
        // Count, order flag and target are set before the emitter starts, so events from the
        // previous iteration don't carry over.
        lumova::test::run_js(view,
                             "window.__count = 0; window.__ordered = true; window.__target = " +
                                 std::to_string(count) + "; return true;");
        // Left true from the last iteration, the flag would end the wait at once.
        events_done = false;
        auto start = std::chrono::steady_clock::now();
        // Emission runs on its own thread while this one pumps the main loop that delivers to the
        // page.
        std::thread emitter([&] {
            for (int i = 0; i < count; ++i) {
                app.emit_to("popup", "bench-event", Json{{"i", i}});
            }
        });
        bool done =
            lumova::test::pump_until([&] { return events_done.load(); }, std::chrono::seconds(60));
        // Joined before the early return below: the thread uses locals by reference, and
        // destroying a joinable thread terminates the program.
        emitter.join();
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        if (!done) {
            state.SkipWithError("events lost");
            return;
        }
        rate = count / elapsed.count();
        // One iteration out of order is enough to make the in_order counter 0.
        ordered = ordered && events_ordered.load();
    }
    state.counters["events_per_s"] = rate;
    state.counters["in_order"] = ordered ? 1 : 0;
}
BENCHMARK(BM_EventThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
