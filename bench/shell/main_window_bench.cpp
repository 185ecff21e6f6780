// The main window's pages in the real shell under an X server, with the real core's commands
// (a few replies fixed so that every series sees the same page): the Settings page's first paint
// after lumova-navigate with its chunk fetched, a lumova-shortcut-key from the core to the key
// shown pressed, a tab change to the AI tab until its machine report is painted, the main thread's
// time per mic-test event, and the gzip sizes of the pages' lazy chunks.
//
// Each series also times, in the same rounds, a bare round of the platform alone (the same event
// or press path, a DOM change and a frame, without the pages' work), so that a busy machine shows
// in both figures; counters are medians of the rounds, with the phases of each (event delivered,
// committed, frame). LUMOVA_BENCH_TRACE=1 prints, per round, the commands and fetches with their
// times, the page's main-thread gaps over 3 ms and any command that held the main loop.
//
// Times are taken on one clock: the wall clock, read by the core (system_clock) and by the page
// (performance.timeOrigin + performance.now()).
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "llm/engine/engine.hpp"
#include "os/portal/shortcuts.hpp"
#include "routing/machine_report.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

namespace {

using lumova::test::pump_for;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;

double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// get_settings calls held back while set (so the first view can be chosen before any renders).
bool g_hold_settings = false;
// Every address the main window fetched, in order (module chunks included).
std::vector<std::string> g_fetched;
std::vector<lumova::shell::Invoke> g_held;
lumova::shell::CommandHandler g_core;
// The commands the page called, with the wall time of each call (printed with LUMOVA_BENCH_TRACE).
std::vector<std::pair<double, std::string>> g_calls;
// The Settings chunk's address, for the bare import of the same bytes.
std::string g_settings_chunk;

bool tracing() { return std::getenv("LUMOVA_BENCH_TRACE") != nullptr; }

// The calls since `since`, as "+12.3 name" lines (to stderr).
void print_calls(const char* what, double since) {
    if (!tracing()) return;
    std::fprintf(stderr, "%s:", what);
    for (const auto& [at, name] : g_calls)
        if (at >= since) std::fprintf(stderr, " +%.1f %s", at - since, name.c_str());
    std::fprintf(stderr, "\n");
}

lumova::shell::App* shell_app() {
    static std::optional<lumova::shell::App> app = [] {
        std::optional<lumova::shell::App> made;
        char tmpl[] = "/tmp/lumova-main-bench-XXXXXX";
        const std::filesystem::path home = ::mkdtemp(tmpl);
        for (const char* dir : {"config", "data", "cache"})
            std::filesystem::create_directories(home / dir);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("LANGUAGE", "fr", 1);
        ::setenv("LUMOVA_TELEMETRY", "0", 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton-de-banc", 1);
        ::setenv("LUMOVA_API_URL", " ", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        (void)lumova::settings::update_settings(
            [](lumova::settings::Settings& s) { s.onboarded = true; });
        auto assets = lumova::lib::embedded_assets();
        auto wiring = lumova::lib::default_wiring();
        g_core = wiring.dispatcher;
        lumova::shell::ShellConfig config;
        config.argv = {"main_window_bench"};
        config.single_instance = false;
        config.register_state = wiring.register_state;
        config.command_handler = [](lumova::shell::Invoke& call) {
            g_calls.emplace_back(wall_ms(), call.command);
            if (call.command == "get_settings" && g_hold_settings) {
                g_held.push_back(call);
                return true;
            }
            // A ready engine with the report of this machine's stored record.
            if (call.command == "engine_status") {
                call.reply.resolve(json::parse(
                    lumova::llm::serialize_engine_status(lumova::llm::EngineStatus::ready())));
                return true;
            }
            if (call.command == "machine_report") {
                auto r = lumova::routing::build_machine_report(lumova::settings::load_settings(),
                                                               16.0, false);
                call.reply.resolve(
                    json::parse(lumova::routing::serialize_machine_report(r).dump()));
                return true;
            }
            if (call.command == "local_ai_size") {
                call.reply.resolve(json(3'349'516'256ull));
                return true;
            }
            // The test opens nothing: its readings come from the benchmark.
            if (call.command == "start_mic_test" || call.command == "stop_mic_test") {
                call.reply.resolve(nullptr);
                return true;
            }
            const double began = wall_ms();
            const bool handled = g_core(call);
            // A handler that holds the main loop holds every window's frames and replies.
            if (const double spent = wall_ms() - began; spent > 2 && tracing())
                std::fprintf(stderr, "%s held the main loop %.1f ms\n", call.command.c_str(),
                             spent);
            return handled;
        };
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.mainwindowbench";
        auto built = lumova::shell::build_shell(config, context);
        if (built && built->app) {
            made = *built->app;
            made->window("main").show();
            g_signal_connect(
                lumova::shell::testing::web_view(*made, "main"), "resource-load-started",
                G_CALLBACK(
                    +[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
                        g_fetched.push_back(webkit_web_resource_get_uri(resource));
                        const auto& uri = g_fetched.back();
                        g_calls.emplace_back(wall_ms(), "fetch:" + uri.substr(uri.rfind('/') + 1));
                    }),
                nullptr);
        }
        return made;
    }();
    return app ? &*app : nullptr;
}

WebKitWebView* main_view(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X server (run under scripts/test-session)");
        return nullptr;
    }
    auto* app = shell_app();
    if (!app) {
        state.SkipWithError("the shell did not start");
        return nullptr;
    }
    return lumova::shell::testing::web_view(*app, "main");
}

bool is_true(WebKitWebView* view, const std::string& test) {
    return run_js(view, test) == json(true);
}

bool wait_true(WebKitWebView* view, const std::string& test) {
    return pump_until([&] { return is_true(view, test); }, 30s);
}

// When the element of `selector` first exists, the wall time after the next frame.
void watch_paint(WebKitWebView* view, const std::string& selector) {
    run_js(view,
           "window.__painted = null; window.__frame = null; const want = " + json(selector).dump() +
               "; const done = () => requestAnimationFrame(() => { window.__frame ="
               " performance.timeOrigin + performance.now(); setTimeout(() => {"
               " window.__painted = performance.timeOrigin + performance.now(); }, 0); });"
               " if (document.querySelector(want)) { done(); return null; }"
               " const mo = new MutationObserver(() => { if (document.querySelector(want)) {"
               " mo.disconnect(); done(); } });"
               " mo.observe(document.body, {childList: true, subtree: true, attributes: true});"
               " return null;");
}

std::optional<double> painted(WebKitWebView* view) {
    std::optional<json> at;
    if (!pump_until(
            [&] {
                at = run_js(view, "return window.__painted;");
                return at && at->is_number();
            },
            30s))
        return std::nullopt;
    return at->get<double>();
}

// With LUMOVA_BENCH_TRACE: the page's main thread sampled by a message loop; every gap over 3 ms
// (a long task, a style/layout/paint pass) is kept, to be printed by print_gaps.
void sample_gaps(WebKitWebView* view) {
    if (!tracing()) return;
    run_js(view,
           "window.__gaps = []; window.__stopGaps = false; let last = performance.timeOrigin +"
           " performance.now(); const ch = new MessageChannel(); ch.port1.onmessage = () => {"
           " const n = performance.timeOrigin + performance.now(); if (n - last > 3)"
           " window.__gaps.push([last, n - last]); last = n; if (!window.__stopGaps)"
           " ch.port2.postMessage(0); }; ch.port2.postMessage(0); return null;");
}

void print_gaps(WebKitWebView* view, const char* what, double since) {
    if (!tracing()) return;
    auto gaps = run_js(view, "window.__stopGaps = true; return window.__gaps;");
    std::fprintf(stderr, "%s gaps:", what);
    if (gaps && gaps->is_array())
        for (const auto& g : *gaps)
            std::fprintf(stderr, " @%.0f:%.0f", g[0].get<double>() - since, g[1].get<double>());
    std::fprintf(stderr, "\n");
}

bool settings_chunk_fetched() {
    return std::any_of(g_fetched.begin(), g_fetched.end(), [](const std::string& uri) {
        return uri.find("/SettingsPage-") != std::string::npos;
    });
}

// A fresh document showing the write lesson, the Settings chunk not fetched yet.
bool load_on_the_write_lesson(lumova::shell::App& app, WebKitWebView* view) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        g_hold_settings = true;
        g_held.clear();
        g_fetched.clear();
        run_js(view, "performance.clearMarks(); return null;");
        webkit_web_view_load_uri(view, "lumova://localhost/");
        if (!pump_until([&] { return !g_held.empty(); }, 30s)) return false;
        // The page listens once its first (empty) render is committed.
        pump_until([&] {
            return is_true(view,
                           "return performance.getEntriesByName('lumova-first-render').length"
                           " > 0;");
        });
        pump_for(50ms);
        for (int i = 0; i < 3; ++i) {
            app.emit_to("main", "lumova-navigate", json("write"));
            pump_for(30ms);
        }
        g_hold_settings = false;
        auto held = std::move(g_held);
        g_held.clear();
        for (auto& call : held)
            if (!g_core(call)) call.reply.reject("get_settings");
        if (!wait_true(view, "return !!document.querySelector('#practice-pad');")) continue;
        if (!settings_chunk_fetched()) return true;
    }
    return false;
}

// A series' phases (milliseconds from the series' start), reported as medians: on a busy machine
// a few rounds wait for the scheduler, and the median is what a round usually costs.
struct Phases {
    std::vector<std::pair<std::string, std::vector<double>>> values;
    void add(const std::string& name, double ms) {
        for (auto& [n, v] : values)
            if (n == name) {
                v.push_back(ms);
                return;
            }
        values.emplace_back(name, std::vector<double>{ms});
    }
    void report(benchmark::State& state) {
        for (auto& [n, v] : values) {
            std::sort(v.begin(), v.end());
            state.counters[n] = v[v.size() / 2];
        }
    }
};

constexpr const char* page_now = "(performance.timeOrigin + performance.now())";

// A bare page's worth of change: a sheet over the whole window with forty rows of text and
// controls (a fresh one each time), so that the bare round lays out and paints as much as a page
// does.
const std::string bare_sheet =
    "document.getElementById('bench-sheet')?.remove(); const d = document.createElement('div');"
    " d.id = 'bench-sheet'; d.style.cssText = 'position:fixed;inset:0;background:#fff;"
    "overflow:hidden;font:14px sans-serif;padding:24px'; d.innerHTML = Array.from({length: 40},"
    " (_, i) => '<div style=\"display:flex;gap:8px;padding:4px 0;border-bottom:1px solid #ddd\">"
    "<b>Ligne ' + i + '</b><span>' + 'texte '.repeat(3 + (i * 7) % 11) + '</span><button>' +"
    " Math.random().toFixed(4) + '</button></div>').join(''); document.body.append(d);";

// Listens in the page to `event` through the bridge's own listen: `body` runs (it may await),
// then the wall times after it (__bareDone), at the next frame (__bareFrame) and after that
// frame (__bare) are kept. The bare platform's share of a series: the same event path, a DOM
// change and a frame, without the page's own work.
void listen_bare(WebKitWebView* view, const std::string& event, const std::string& body) {
    run_js(view, std::string("window.__bare = null; const now = () => ") + page_now +
                     "; await window.__LUMOVA__.listen(" + json(event).dump() +
                     ", async (e) => { await (async () => { " + body +
                     " })(); window.__bareDone = now(); requestAnimationFrame(() => {"
                     " window.__bareFrame = now(); setTimeout(() => { window.__bare = now(); },"
                     " 0); }); }); return null;");
}

// The bare round's times from `sent`: done (its DOM change), frame, and the total; nullopt when
// it did not finish.
std::optional<double> bare_round(WebKitWebView* view, double sent, Phases& phases,
                                 const std::string& prefix) {
    std::optional<json> at;
    if (!pump_until(
            [&] {
                at = run_js(view, "return [window.__bare, window.__bareDone, window.__bareFrame];");
                return at && at->is_array() && (*at)[0].is_number();
            },
            30s))
        return std::nullopt;
    phases.add(prefix + "_dom_ms", (*at)[1].get<double>() - sent);
    phases.add(prefix + "_frame_ms", (*at)[2].get<double>() - sent);
    phases.add(prefix + "_ms", (*at)[0].get<double>() - sent);
    return (*at)[0].get<double>() - sent;
}

void navigate_to_settings(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    Phases phases;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!load_on_the_write_lesson(app, view)) {
            state.SkipWithError("the write lesson did not open first");
            return;
        }
        watch_paint(view, "[role=tablist]");
        // When the page's listeners got the event, and when the tab list was committed.
        run_js(view, std::string("window.__t = {}; const now = () => ") + page_now +
                         "; await window.__LUMOVA__.listen('lumova-navigate', () => {"
                         " if (!window.__t.delivered) window.__t.delivered = now(); });"
                         " const mo = new MutationObserver(() => {"
                         " if (document.querySelector('[role=tablist]')) { mo.disconnect();"
                         " window.__t.commit = now(); } });"
                         " mo.observe(document.body, {childList: true, subtree: true});"
                         " return null;");
        sample_gaps(view);
        state.ResumeTiming();
        const double sent = wall_ms();
        app.emit_to("main", "lumova-navigate", json("settings"));
        auto at = painted(view);
        state.PauseTiming();
        if (!at || !settings_chunk_fetched()) {
            state.SkipWithError("the Settings page did not paint");
            return;
        }
        state.SetIterationTime((*at - sent) / 1000.0);
        phases.add("median_ms", *at - sent);
        if (auto t = run_js(view, "return {...window.__t, frame: window.__frame};");
            t && t->is_object())
            for (const char* key : {"delivered", "commit", "frame"})
                if (t->contains(key) && (*t)[key].is_number())
                    phases.add(std::string(key) + "_ms", (*t)[key].get<double>() - sent);
        print_calls("navigate", sent);
        print_gaps(view, "navigate", sent);
        std::string chunk;
        for (const auto& uri : g_fetched)
            if (auto from = uri.find("/assets/SettingsPage-"); from != std::string::npos)
                chunk = uri.substr(from);
        // The same chunk's bytes imported afresh (its own imports are loaded by now), then a
        // window's worth of DOM change and a frame.
        listen_bare(
            view, "lumova-bench-go",
            "await import(" + json(chunk).dump() + " + '?bare=' + e.payload); " + bare_sheet);
        sample_gaps(view);
        const double bare_sent = wall_ms();
        app.emit_to("main", "lumova-bench-go", json(++round));
        (void)bare_round(view, bare_sent, phases, "bare");
        print_calls("bare navigate", bare_sent);
        print_gaps(view, "bare navigate", bare_sent);
        if (tracing())
            if (auto t =
                    run_js(view, "return [window.__bareDone, window.__bareFrame, window.__bare];"))
                std::fprintf(stderr, "bare %s\n", t->dump().c_str());
        state.ResumeTiming();
    }
    phases.report(state);
}

// The lesson's key shown pressed (its attribute set, then the frame) after the core's event; the
// bare round: a listener of another event setting an attribute.
void shortcut_key_shown(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    app.emit_to("main", "lumova-navigate", json("write"));
    if (!wait_true(view, "return !!document.querySelector('[data-testid=lesson-keys] .touche');")) {
        state.SkipWithError("the write lesson did not open");
        return;
    }
    run_js(view,
           "const s = document.createElement('span'); s.id = 'bench-key'; s.textContent = 'K';"
           " document.body.append(s); return null;");
    listen_bare(
        view, "lumova-bench-key",
        "document.getElementById('bench-key').setAttribute('data-pressed', String(e.payload));");
    Phases phases;
    for (auto _ : state) {
        lumova::os::portal::emit_shortcut_key(app, {}, "write", false);
        wait_true(view,
                  "return [...document.querySelectorAll('[data-testid=lesson-keys] .touche')]"
                  ".every(k => k.getAttribute('data-pressed') !== 'true');");
        watch_paint(view, "[data-testid=lesson-keys] .touche[data-pressed=true]");
        const double sent = wall_ms();
        lumova::os::portal::emit_shortcut_key(app, {}, "write", true);
        auto at = painted(view);
        if (!at) {
            state.SkipWithError("the key was not shown pressed");
            return;
        }
        state.SetIterationTime((*at - sent) / 1000.0);
        phases.add("median_ms", *at - sent);
        if (auto f = run_js(view, "return window.__frame;"); f && f->is_number())
            phases.add("frame_ms", f->get<double>() - sent);
        state.PauseTiming();
        run_js(view, "window.__bare = null; return null;");
        const double bare_sent = wall_ms();
        app.emit_to("main", "lumova-bench-key", json(true));
        (void)bare_round(view, bare_sent, phases, "bare");
        state.ResumeTiming();
    }
    phases.report(state);
    lumova::os::portal::emit_shortcut_key(app, {}, "write", false);
}

// From the press on the AI tab until its machine report is painted (the advanced section opened
// by the page script as soon as its button exists). The bare round: a press whose listener makes
// one command round trip (the shell's own version) and then a window's worth of DOM change.
void ai_tab_with_report(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    app.emit_to("main", "lumova-navigate", json("settings"));
    if (!wait_true(view, "return !!document.querySelector('[role=tab]');")) {
        state.SkipWithError("the Settings page did not open");
        return;
    }
    const std::string tab = [](const char* label) {
        return std::string(
                   "[...document.querySelectorAll('[role=tab]')].find(t =>"
                   " t.textContent === '") +
               label + "')";
    }("IA");
    const std::string general =
        "[...document.querySelectorAll('[role=tab]')].find(t =>"
        " t.textContent === 'Général')";
    run_js(view,
           "const b = document.createElement('button'); b.id = 'bench-press';"
           " b.addEventListener('mousedown', async () => {"
           " await window.__LUMOVA__.invoke('plugin:app|version'); " +
               bare_sheet +
               " window.__bareDone = performance.now(); requestAnimationFrame(() => {"
               " window.__bareFrame = performance.now(); setTimeout(() => { window.__bare ="
               " performance.now(); }, 0); }); }); document.body.append(b); return null;");
    Phases phases;
    for (auto _ : state) {
        run_js(view, "document.getElementById('bench-sheet')?.remove(); const t = " + general +
                         "; t.dispatchEvent(new MouseEvent('mousedown', {bubbles: true,"
                         " button: 0})); return null;");
        if (!wait_true(view, "return " + general + ".getAttribute('data-state') === 'active';")) {
            state.SkipWithError("the general tab did not open");
            return;
        }
        auto at = run_js(
            view,
            "window.__painted = null; window.__t = {}; const mo = new MutationObserver(() => {"
            " const now = performance.now(), t = window.__t;"
            " if (!t.tab && document.querySelector('[role=radiogroup]')) t.tab = now;"
            " if (!t.model && document.querySelector('[data-testid=model-row]')) t.model = now;"
            " const open = [...document.querySelectorAll('button')].find(b => b.textContent"
            " === 'Réglages avancés' && b.getAttribute('aria-expanded') === 'false');"
            " if (open) { t.opened = now; open.click(); }"
            " if (document.querySelector('[data-testid=machine-detail]')?.textContent) {"
            " mo.disconnect(); t.report = now; requestAnimationFrame(() => { t.frame ="
            " performance.now(); setTimeout(() => { window.__painted = performance.now(); },"
            " 0); }); } });"
            " mo.observe(document.body, {childList: true, subtree: true, characterData: true});"
            " const t0 = performance.now(); window.__t.t0 = t0; " +
                tab +
                ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));"
                " return t0;");
        const double sent = wall_ms();
        sample_gaps(view);
        auto end = painted(view);
        if (!at || !at->is_number() || !end) {
            state.SkipWithError("the AI tab's report did not paint");
            return;
        }
        const double t0 = at->get<double>();
        state.SetIterationTime((*end - t0) / 1000.0);
        state.PauseTiming();
        phases.add("median_ms", *end - t0);
        if (auto t = run_js(view, "return window.__t;"); t && t->is_object())
            for (const char* key : {"tab", "opened", "model", "report", "frame"})
                if (t->contains(key) && (*t)[key].is_number())
                    phases.add(std::string(key) + "_ms", (*t)[key].get<double>() - t0);
        print_calls("ai tab", sent);
        print_gaps(view, "ai tab", sent);
        auto b0 = run_js(view,
                         "window.__bare = null; const t0 = performance.now();"
                         " document.getElementById('bench-press').dispatchEvent(new"
                         " MouseEvent('mousedown', {bubbles: true, button: 0})); return t0;");
        if (b0 && b0->is_number()) (void)bare_round(view, b0->get<double>(), phases, "bare");
        state.ResumeTiming();
    }
    phases.report(state);
    if (tracing())
        if (auto v =
                run_js(view,
                       "let n = 0; const t = performance.now(); await new Promise((ok) =>"
                       " { const f = () => { if (++n < 30) requestAnimationFrame(f); else ok(); };"
                       " requestAnimationFrame(f); }); return [document.visibilityState,"
                       " (performance.now() - t) / 30];"))
            std::fprintf(stderr, "visibility, ms per frame: %s\n", v->dump().c_str());
    // The AI tab's commands, one at a time, from the page.
    if (tracing())
        for (const char* command : {"machine_info", "engine_status", "machine_report",
                                    "list_skills", "local_ai_size", "plugin:app|version"})
            if (auto took = run_js(
                    view, std::string("const t = performance.now(); for (let i = 0;"
                                      " i < 5; i++) await window.__LUMOVA__.invoke(") +
                              json(command).dump() + ", {}); return (performance.now() - t) / 5;"))
                std::fprintf(stderr, "%s: %s ms per call\n", command, took->dump().c_str());
}

// A burst of mic-test events on the dictation tab's running test: the page's time from the
// first event to the commit of the last one, per event (an upper bound: idle time counts). The
// bare round: the same burst of another event, whose listener sets an attribute.
void mic_test_event(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    app.emit_to("main", "lumova-navigate", json("settings"));
    const std::string voice =
        "[...document.querySelectorAll('[role=tab]')].find(t =>"
        " t.textContent === 'Dictée')";
    if (!wait_true(view, "return !!(" + voice + ");")) {
        state.SkipWithError("the Settings page did not open");
        return;
    }
    run_js(view, "const t = " + voice +
                     "; t.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));"
                     " return null;");
    const std::string start =
        "[...document.querySelectorAll('button')].find(b => b.textContent"
        " === 'Tester')";
    if (!wait_true(view, "return !!(" + start + ");")) {
        state.SkipWithError("the dictation tab did not open");
        return;
    }
    run_js(view, start + ".click(); return null;");
    if (!wait_true(view, "return !!document.querySelector('[role=meter]');")) {
        state.SkipWithError("the microphone test did not start");
        return;
    }
    run_js(view,
           "const s = document.createElement('span'); s.id = 'bench-level';"
           " document.body.append(s); await window.__LUMOVA__.listen('lumova-bench-level', (e) =>"
           " { s.setAttribute('aria-valuenow', String(e.payload.level)); }); return null;");
    constexpr int burst = 50;
    // One burst of `event` until the element of `selector` shows `last`: per event, in ms.
    auto run_burst = [&](const char* event, const char* selector,
                         double last) -> std::optional<double> {
        run_js(view, "window.__painted = null; window.__firstAt = null; const want = " +
                         json(last).dump() + "; const m = document.querySelector(" +
                         json(selector).dump() +
                         "); const mo = new MutationObserver(() => {"
                         " if (Number(m.getAttribute('aria-valuenow')) === Number(want)) {"
                         " mo.disconnect(); window.__painted = performance.now(); } });"
                         " mo.observe(m, {attributes: true, subtree: true}); return null;");
        app.evaluate_script("main", "window.__burstAt = performance.now();");
        for (int i = 0; i < burst; ++i) {
            const double level = i + 1 == burst ? last : (i % 10) / 20.0;
            app.emit_to(
                "main", event,
                json{{"name", "Micro"}, {"level", level}, {"open", true}, {"problem", nullptr}});
        }
        auto end = painted(view);
        auto begin = run_js(view, "return window.__burstAt;");
        if (!end || !begin || !begin->is_number()) return std::nullopt;
        return (*end - begin->get<double>()) / burst;
    };
    Phases phases;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const double last = 0.5 + (round % 40) / 100.0;
        auto per_event = run_burst("mic-test", "[role=meter]", last);
        if (!per_event) {
            auto shown = run_js(view,
                                "return document.querySelector('[role=meter]')"
                                "?.getAttribute('aria-valuenow') ?? 'no meter';");
            std::printf("meter: %s, wanted %f\n", shown ? shown->dump().c_str() : "-", last);
            state.SkipWithError("the meter did not take the readings");
            return;
        }
        state.SetIterationTime(*per_event / 1000.0);
        phases.add("median_ms", *per_event);
        state.PauseTiming();
        if (auto bare = run_burst("lumova-bench-level", "#bench-level", last))
            phases.add("bare_ms", *bare);
        state.ResumeTiming();
    }
    phases.report(state);
    run_js(view,
           "[...document.querySelectorAll('button')].find(b => b.textContent ==="
           " 'Arrêter')?.click(); return null;");
}

std::size_t gzip_size(const std::string& bytes) {
    GZlibCompressor* zip = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
    std::string out(bytes.size() + 1024, '\0');
    gsize read = 0;
    gsize written = 0;
    g_converter_convert(G_CONVERTER(zip), bytes.data(), bytes.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(zip);
    return written;
}

// The lazy chunks the main window fetched, as embedded: gzip KiB each (counters by name).
void lazy_chunks(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    // Every page was shown by the series before; the entry document's own modules are left to
    // pages_bench.
    auto assets = lumova::lib::embedded_assets();
    const std::string index = assets.files->lookup("/index.html").value_or("");
    for (auto _ : state) {
        for (const auto& uri : g_fetched) {
            const auto at = uri.find("/assets/");
            if (!uri.ends_with(".js") || at == std::string::npos) continue;
            const auto path = uri.substr(at);
            const auto file = path.substr(path.rfind('/') + 1);
            const auto stem = file.substr(0, file.find('-'));
            if (index.find(path) != std::string::npos) continue;
            if (auto body = assets.files->lookup(path))
                state.counters[stem + "_gzip_KiB"] = gzip_size(*body) / 1024.0;
        }
    }
}

BENCHMARK(navigate_to_settings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(shortcut_key_shown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(ai_tab_with_report)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(mic_test_event)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);
BENCHMARK(lazy_chunks)->Iterations(1);

}  // namespace
