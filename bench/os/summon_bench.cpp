// The summon from its trigger to `lumova-summon` with an application that copies at once (the
// capture and the rest apart), a paste beyond its fixed waits, and the bar's placement beside a
// bare run of the dock's settings program. The fake portal on a private bus; the shell's queue
// turned by a thread of the bench.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/portal/portal_bus.hpp"
#include "log/log.hpp"
#include "onboarded_home.hpp"
#include "os/desktop.hpp"
#include "os/gui_pump.hpp"
#include "os/insertion.hpp"
#include "os/placement.hpp"
#include "os/popup.hpp"
#include "os/portal/registry.hpp"
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/selection.hpp"
#include "os/summon_flow.hpp"
#include "settings/settings.hpp"
#include "shell/bare_app.hpp"
#include "util/process.hpp"

using namespace lumova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using test::GuiPump;

// Every benchmark here calls home() first: its static builds the private folders and the dock's
// schema once and sets the environment that later settings reads depend on. The summon and paste
// benchmarks then start a bus, drop any portal state from before, start a pump, give the app its
// session hooks and open a session, all outside the timed loop. Those two report their own times,
// to leave out pauses and fixed waits; the placement and settings ones use wall time.
fs::path home() {
    static const fs::path root = [] {
        auto r = bench::make_onboarded_home("lumova-summon-bench-");
        fs::create_directories(r / "schemas");
        // The dock's three keys over the keyfile backend, as a desktop with the dock has them.
        std::ofstream(r / "schemas/org.gnome.shell.extensions.dash-to-dock.gschema.xml")
            << "<schemalist><schema id=\"org.gnome.shell.extensions.dash-to-dock\" "
               "path=\"/org/gnome/shell/extensions/dash-to-dock/\">"
               "<key name=\"dock-position\" type=\"s\"><default>'BOTTOM'</default></key>"
               "<key name=\"dock-fixed\" type=\"b\"><default>false</default></key>"
               "<key name=\"dash-max-icon-size\" type=\"i\"><default>48</default></key>"
               "</schema></schemalist>\n";
        // GSettings reads only compiled schemas, so this must follow the writing of the XML. The
        // stream above is a temporary, closed at the end of its statement, so the file is complete
        // by now.
        util::Command c;
        c.argv = {"glib-compile-schemas", (r / "schemas").string()};
        (void)util::run_process(c);
        ::setenv("GSETTINGS_SCHEMA_DIR", (r / "schemas").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        return r;
    }();
    return root;
}

// Called once a new bus is up and again at the end, so that a session or client tied to one
// private bus is not carried over to the next.
void forget_portal() {
    os::portal::reset_shortcuts();
    os::portal::reset_portal_session();
    os::portal::reset_registration();
    os::portal::reset_portal_client();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

static void BM_SummonWithAnImmediateCopy(benchmark::State& state) {
    (void)home();
    // Declared before the pump and the app, so it is destroyed after both of them.
    test::PortalBus bus(
        nlohmann::json{{"copy", {{"text", "Bonjour Marc"}}}, {"held", "texte gardé"}});
    forget_portal();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    if (!os::portal::ensure_portal_session(app)) {
        state.SkipWithError("no session");
        return;
    }
    double capture_ms = 0, total_ms = 0;
    os::SummonSeams seams;
    // Wraps the real capture and adds up its time, which lets one run be split into capture and
    // rest. The lambda holds a reference to the local capture_ms, so the seams must be cleared
    // before this function ends.
    seams.capture = [&](shell::App& a) {
        const auto t0 = Clock::now();
        auto c = os::capture_selection(a);
        capture_ms += ms(Clock::now() - t0);
        return c;
    };
    os::set_summon_seams(seams);
    for (auto _ : state) {
        // Clears what the previous round left, so each summon starts from the same state.
        os::testing::reset_last_summon();
        os::portal::keys_released().store(true);  // the shortcut's keys are up: no first wait
        const auto t0 = Clock::now();
        os::run_summon(app);
        const auto took = Clock::now() - t0;
        total_ms += ms(took);
        // Manual time is given in seconds. Only run_summon is counted, not the sleep that follows.
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        std::this_thread::sleep_for(700ms);  // past the repeat window
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["capture_ms"] = capture_ms / n;
    // If seven runs total 2100 ms, 1400 of them in the capture, the counters read 200 and 100 ms
    // per run.
    state.counters["rest_ms"] = (total_ms - capture_ms) / n;
    os::set_summon_seams({});
    forget_portal();
}
BENCHMARK(BM_SummonWithAnImmediateCopy)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

static void BM_InsertionBeyondItsFixedWaits(benchmark::State& state) {
    (void)home();
    test::PortalBus bus(nlohmann::json{{"held", "texte gardé"}});
    forget_portal();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    if (!os::portal::ensure_portal_session(app)) {
        state.SkipWithError("no session");
        return;
    }
    os::InsertionSeams seams;
    seams.gui_caught_up = [](shell::App&, std::chrono::milliseconds) { return true; };
    seams.bar_gone = [](shell::App&) { return std::optional<bool>(true); };
    seams.write_shell_clipboard = [](shell::App&, const std::string&) {};
    os::set_insertion_seams(seams);
    const auto& t = os::insertion_timing();
    // The two waits are taken from the live timing settings, so a change there does not shift the
    // result.
    const auto fixed = t.before_paste + t.before_restore;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool pasted = os::paste_via_portal(app, "Résultat corrigé", std::nullopt, false);
        // If the fixed waits came to 300 ms and the paste took 312, the reported time would be 12
        // ms.
        const auto beyond = Clock::now() - t0 - fixed;
        if (!pasted) state.SkipWithError("not pasted");
        state.SetIterationTime(std::chrono::duration<double>(beyond).count());
    }
    os::set_insertion_seams({});
    forget_portal();
}
BENCHMARK(BM_InsertionBeyondItsFixedWaits)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

static void BM_PlacementFull(benchmark::State& state) {
    (void)home();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    // Each pass asks for a full placement, dock settings included; BM_PlacementShrinkOnly passes
    // false for the last argument instead.
    for (auto _ : state) os::place_popup_for_dock(app, 600, 82, true);
}
BENCHMARK(BM_PlacementFull)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// What a show asks the GUI thread, in one visit: the rest of a full placement is the dock's
// settings, read meanwhile (the floor: BM_BareDockSettingsRun).
static void BM_PlacementScreenSnapshot(benchmark::State& state) {
    (void)home();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    for (auto _ : state) benchmark::DoNotOptimize(app.screen_snapshot("popup"));
}
BENCHMARK(BM_PlacementScreenSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

static void BM_PlacementShrinkOnly(benchmark::State& state) {
    (void)home();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    // One full placement before the loop, so the timed calls start from a bar already placed at 82
    // and ask for 80.
    os::place_popup_for_dock(app, 600, 82, true);
    for (auto _ : state) os::place_popup_for_dock(app, 600, 80, false);
}
// No fixed iteration count: the library chooses one long enough for a steady figure.
BENCHMARK(BM_PlacementShrinkOnly)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Runs the settings program with its output captured but not parsed, so the result is mostly the
// cost of a process. It finds the dock's schema through the variables home() has set.
static void BM_BareDockSettingsRun(benchmark::State& state) {
    (void)home();
    for (auto _ : state) {
        util::Command c;
        c.argv = {"gsettings", "list-recursively", "org.gnome.shell.extensions.dash-to-dock"};
        c.stdout_mode = util::Stdio::Pipe;
        benchmark::DoNotOptimize(util::run_process(c, {}, 2s));
    }
}
BENCHMARK(BM_BareDockSettingsRun)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same settings as a show reads them (a cleaned environment, the output parsed).
static void BM_ShowDockSettingsRun(benchmark::State& state) {
    (void)home();
    // The difference from BM_BareDockSettingsRun is what the application adds around the program.
    for (auto _ : state) benchmark::DoNotOptimize(os::read_dock_height());
}
BENCHMARK(BM_ShowDockSettingsRun)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
