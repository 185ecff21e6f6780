// The first seconds of a start, as the screen shows them, each beside its floor in the same rounds
// (alternated; counters are medians):
//   first_window   exec of the program → the first window's card painted (most of the card's
//                  input rectangle lit, read from the X server), in a fresh home (the welcome)
//                  and an onboarded one (the empty bar); floor: `shell_first_paint_floor bar`,
//                  a bare web view fetching the bar's bundle from the same GResource and painting
//                  a card of the same place (and `… bar software`, painted on the CPU). Run on a
//                  bare X server (/0) and under openbox and xcompmgr over a black root (/1), as a
//                  composited desktop shows it; the worst start of each kind is reported beside the
//                  medians.
//   first_main     the first `open_main` of a run → the settings view painted (the window no
//                  longer one flat colour); floor: `shell_first_paint_floor main`, hidden, then
//                  shown, with the main window's bundle.
//   first_summon   in an onboarded session start, a second launch (the summon) → the bar's card
//                  painted with its skill list; floor: the second launch alone (the summon
//                  event's round trip over D-Bus).
// Each start has an X server, a session bus and a home of its own. LUMOVA_PAINT_ROUNDS sets the
// rounds (5 by default); LUMOVA_PAINT_TRACE prints every start's figure.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/harness/x_windows.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using lumova::util::Child;
using lumova::util::Command;
using lumova::util::Environment;
using lumova::util::Stdio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

Clock::time_point from_monotonic_ns(long long ns) {
    return Clock::time_point(std::chrono::nanoseconds(ns));
}

// Reads `fd` until `needle` appears or `limit` passes; returns what was read.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit) {
    std::string text;
    const auto end = Clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

struct Server {
    std::optional<Child> child;
    ~Server() { stop(); }
    void stop() {
        if (!child) return;
        child->kill(SIGTERM);
        if (!child->wait_for(5s)) {
            child->kill(SIGKILL);
            child->wait();
        }
        child.reset();
    }
};

std::optional<Child> spawn(std::vector<std::string> argv, Environment env, bool out) {
    Command c;
    c.argv = std::move(argv);
    c.env = std::move(env);
    c.stdout_mode = out ? Stdio::Pipe : Stdio::Null;
    if (std::getenv("LUMOVA_PAINT_TRACE")) c.stderr_mode = Stdio::Inherit;
    c.kill_with_parent = true;
    c.new_process_group = true;
    auto child = lumova::util::spawn_process(c);
    if (!child) return std::nullopt;
    return std::move(*child);
}

std::string first_line_of(Server& s, std::vector<std::string> argv) {
    auto child = spawn(std::move(argv), lumova::util::current_environment(), true);
    if (!child) return {};
    std::string line = read_until(child->stdout_fd(), "\n", 20s);
    s.child = std::move(*child);
    return line.substr(0, line.find('\n'));
}

// Polls every millisecond until `done` or the limit; the instant it first held. A look at a
// window takes a few milliseconds itself: coarser steps would swing the shorter figures.
std::optional<Clock::time_point> until(const std::function<bool()>& done,
                                       std::chrono::seconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return Clock::now();
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

// A home, a session bus and an X server of one start's own; with `composited`, also a window
// manager and a compositing manager over a black root, so that a see-through window's card reads
// as unpainted until its page draws it.
struct Desk {
    fs::path home;
    Server bus, x, wm, compositor, program;
    std::optional<lumova::test::RootColour> root;
    Environment env;
    std::string display;

    explicit Desk(bool composited = false) {
        char tmpl[] = "/tmp/lumova-paintbench-XXXXXX";
        home = mkdtemp(tmpl);
        env = lumova::util::without(lumova::util::current_environment(),
                                    {"WAYLAND_DISPLAY", "GDK_BACKEND", "APPIMAGE"});
        env["HOME"] = home.string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        env["XDG_DATA_HOME"] = (home / "data").string();
        env["XDG_CACHE_HOME"] = (home / "cache").string();
        env["XDG_RUNTIME_DIR"] = home.string();
        env["LUMOVA_TELEMETRY"] = "0";
        env["LUMOVA_API_URL"] = " ";
        env["DBUS_SESSION_BUS_ADDRESS"] = first_line_of(
            bus, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
        display = ":" + first_line_of(x, {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                          "-nolisten", "tcp", "-noreset"});
        env["DISPLAY"] = display;
        if (composited && display.size() > 1) compose();
    }
    void compose() {
        root.emplace(display, 0x000000);
        if (auto c = spawn({"openbox", "--sm-disable"}, env, false)) wm.child = std::move(*c);
        if (!until([&] { return lumova::test::window_manager_running(display); }, 20s)) return;
        if (auto c = spawn({"xcompmgr"}, env, false)) compositor.child = std::move(*c);
        (void)until([&] { return lumova::test::compositor_running(display); }, 20s);
    }
    ~Desk() {
        program.stop();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    bool ok() const {
        return display.size() > 1 && env.count("DBUS_SESSION_BUS_ADDRESS") &&
               (!root || (root->ok() && lumova::test::compositor_running(display)));
    }
    void onboard() const {
        fs::create_directories(home / "data/io.lumova.desktop");
        std::ofstream(home / "data/io.lumova.desktop/settings.json")
            << R"({"settings":{"onboarded":true,"autostartInitialized":true}})";
    }
    bool start(std::vector<std::string> argv, bool out = false) {
        auto child = spawn(std::move(argv), env, out);
        if (!child) return false;
        program.child = std::move(*child);
        return true;
    }
    // A window of the given name no wider than `widest`, or at least `least` wide.
    std::optional<lumova::test::XWindow> window(const std::string& name, int least,
                                                int widest) const {
        for (const auto& w : lumova::test::viewable_windows(display))
            if (w.name == name && w.width >= least && w.width <= widest) return w;
        return std::nullopt;
    }
};

std::optional<lumova::test::CardPixels> lit_card(const Desk& d, const std::string& name,
                                                 int least_height) {
    const auto w = d.window(name, 1, 632);
    if (!w) return std::nullopt;
    auto card = lumova::test::card_pixels(d.display, w->id);
    if (!card || card->lit < 0.5 || card->height < least_height) return std::nullopt;
    return card;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int rounds() {
    const char* r = std::getenv("LUMOVA_PAINT_ROUNDS");
    return r ? std::max(1, std::atoi(r)) : 5;
}

// What a first window's start runs: the program in a fresh or an onboarded home, or a floor.
enum class Start { Fresh, Onboarded, Floor, SoftwareFloor };

const char* name_of(Start s) {
    switch (s) {
        case Start::Fresh:
            return "fresh";
        case Start::Onboarded:
            return "onboarded";
        case Start::Floor:
            return "floor";
        case Start::SoftwareFloor:
            return "software floor";
    }
    return "";
}

// exec → card painted.
std::optional<double> first_card(Start start, bool composited) {
    Desk d(composited);
    if (!d.ok()) return std::nullopt;
    if (start == Start::Onboarded) d.onboard();
    const bool floor = start == Start::Floor || start == Start::SoftwareFloor;
    std::vector<std::string> argv{LUMOVA_PROGRAM};
    if (start == Start::Floor) argv = {LUMOVA_FLOOR, "bar"};
    if (start == Start::SoftwareFloor) argv = {LUMOVA_FLOOR, "bar", "software"};
    const auto began = Clock::now();
    if (!d.start(argv)) return std::nullopt;
    const auto painted =
        until([&] { return lit_card(d, floor ? "floor" : "lumova", 1).has_value(); });
    if (!painted) return std::nullopt;
    if (std::getenv("LUMOVA_PAINT_TRACE"))
        std::fprintf(stderr, "%s%s: %.0f ms\n", name_of(start), composited ? " (composited)" : "",
                     ms_between(began, *painted));
    return ms_between(began, *painted);
}

// The floor has WebKit's default acceleration policy, as the bar's page ends up with; the
// software floor (the quickest first frame a bare view has) is reported beside it.
void first_window(benchmark::State& state) {
    const bool composited = state.range(0) != 0;
    constexpr Start kinds[] = {Start::Fresh, Start::Onboarded, Start::Floor, Start::SoftwareFloor};
    std::vector<double> ms[std::size(kinds)];
    for (auto _ : state) {
        for (int i = 0; i < rounds(); ++i) {
            for (std::size_t k = 0; k < std::size(kinds); ++k) {
                const auto took = first_card(kinds[k], composited);
                if (!took) {
                    state.SkipWithError("a first window was not painted within 30 s");
                    return;
                }
                ms[k].push_back(*took);
            }
        }
    }
    const auto& [fresh, onboarded, floor, software] = ms;
    const auto worst = [](const std::vector<double>& v) { return *std::ranges::max_element(v); };
    state.counters["fresh_ms"] = median(fresh);
    state.counters["onboarded_ms"] = median(onboarded);
    state.counters["floor_ms"] = median(floor);
    state.counters["software_floor_ms"] = median(software);
    state.counters["fresh_x_floor"] = median(fresh) / median(floor);
    state.counters["onboarded_x_floor"] = median(onboarded) / median(floor);
    // No start may be far off either: the slowest of each kind against the floor's median.
    state.counters["fresh_worst_ms"] = worst(fresh);
    state.counters["onboarded_worst_ms"] = worst(onboarded);
    state.counters["floor_worst_ms"] = worst(floor);
    state.counters["worst_x_floor"] = std::max(worst(fresh), worst(onboarded)) / median(floor);
}

// "open <ns>" printed by the child → its main window painted.
std::optional<double> first_open(bool floor) {
    Desk d;
    if (!d.ok()) return std::nullopt;
    d.onboard();
    d.env["LUMOVA_API_TOKEN"] = "jeton";  // past the sign-in gate, to the settings view
    if (!d.start(floor ? std::vector<std::string>{LUMOVA_FLOOR, "main"}
                       : std::vector<std::string>{LUMOVA_START_CHILD, "main"},
                 true))
        return std::nullopt;
    const std::string out = read_until(d.program.child->stdout_fd(), "open ", 60s);
    const auto at = out.find("open ");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = out.substr(at + 5);
    if (rest.find('\n') == std::string::npos)
        rest += read_until(d.program.child->stdout_fd(), "\n", 5s);
    const auto opened = from_monotonic_ns(std::stoll(rest));
    // Found once: the look alone is repeated, so the steps stay short.
    std::optional<lumova::test::DrawnShare> look;
    const auto painted = until([&] {
        if (!look) {
            const auto w = d.window(floor ? "floor" : "lumova", 800, 4000);
            if (!w) return false;
            look.emplace(d.display, w->id);
        }
        const auto share = (*look)();
        if (std::getenv("LUMOVA_PAINT_TRACE"))
            std::fprintf(stderr, "%.1f ms: %.4f\n", ms_between(opened, Clock::now()),
                         share.value_or(-1));
        return share && *share > 0.005;
    });
    if (!painted) return std::nullopt;
    return ms_between(opened, *painted);
}

void first_main(benchmark::State& state) {
    std::vector<double> lumova, floor;
    for (auto _ : state) {
        for (int i = 0; i < rounds(); ++i) {
            auto a = first_open(false);
            auto f = first_open(true);
            if (!a || !f) {
                state.SkipWithError("a main window was not painted within 30 s");
                return;
            }
            lumova.push_back(*a);
            floor.push_back(*f);
        }
    }
    state.counters["open_ms"] = median(lumova);
    state.counters["floor_ms"] = median(floor);
    state.counters["open_x_floor"] = median(lumova) / median(floor);
}

struct Summon {
    double list_ms = 0, round_trip_ms = 0;
};

std::optional<Summon> summon_once() {
    Desk d;
    if (!d.ok()) return std::nullopt;
    d.onboard();
    if (!d.start({LUMOVA_PROGRAM, "--au-demarrage"})) return std::nullopt;
    // Past the start: the bar's page has loaded and its fallback show would have passed.
    std::this_thread::sleep_for(5s);
    Command second;
    second.argv = {LUMOVA_PROGRAM};
    second.env = d.env;
    const auto began = Clock::now();
    auto out = lumova::util::run_process(second, {}, 20s);
    const auto answered = Clock::now();
    if (!out || out->status != 0) return std::nullopt;
    // The empty bar alone is the summon card (82 px); its skill list makes it taller.
    const auto painted = until([&] { return lit_card(d, "lumova", 140).has_value(); });
    if (!painted) return std::nullopt;
    return Summon{ms_between(began, *painted), ms_between(began, answered)};
}

void first_summon(benchmark::State& state) {
    std::vector<double> list, trip;
    for (auto _ : state) {
        for (int i = 0; i < rounds(); ++i) {
            auto s = summon_once();
            if (!s) {
                state.SkipWithError("the first summon's skill list was not painted within 30 s");
                return;
            }
            list.push_back(s->list_ms);
            trip.push_back(s->round_trip_ms);
        }
    }
    state.counters["skill_list_ms"] = median(list);
    state.counters["floor_round_trip_ms"] = median(trip);
}

BENCHMARK(first_window)
    ->ArgName("composited")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(first_main)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(first_summon)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
