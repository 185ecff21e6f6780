// The main window's pages in the real shell under an X server, with the real core's commands
// (a few replies fixed so that every series sees the same page): the Settings page's first paint
// after lumova-navigate with its chunk fetched, a lumova-shortcut-key from the core to the key
// shown pressed, a tab change to the AI tab until its machine report is painted, the main thread's
// time per mic-test event, and the gzip sizes of the pages' lazy chunks.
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
#include "llm/engine/machine_report.hpp"
#include "os/portal/shortcuts.hpp"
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
                auto r = lumova::llm::build_machine_report(lumova::settings::load_settings(), 16.0);
                call.reply.resolve(json::parse(lumova::llm::serialize_machine_report(r).dump()));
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
            return g_core(call);
        };
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.mainwindowbench";
        auto built = lumova::shell::build_shell(config, context);
        if (built && built->app) {
            made = *built->app;
            made->window("main").show();
            g_signal_connect(lumova::shell::testing::web_view(*made, "main"),
                             "resource-load-started",
                             G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource,
                                            WebKitURIRequest*, gpointer) {
                                 g_fetched.push_back(webkit_web_resource_get_uri(resource));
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
           "window.__painted = null; const want = " + json(selector).dump() +
               "; const done = () => requestAnimationFrame(() => setTimeout(() => {"
               " window.__painted = performance.timeOrigin + performance.now(); }, 0));"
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

void navigate_to_settings(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    for (auto _ : state) {
        state.PauseTiming();
        if (!load_on_the_write_lesson(app, view)) {
            state.SkipWithError("the write lesson did not open first");
            return;
        }
        watch_paint(view, "[role=tablist]");
        state.ResumeTiming();
        const double sent = wall_ms();
        app.emit_to("main", "lumova-navigate", json("settings"));
        auto at = painted(view);
        if (!at || !settings_chunk_fetched()) {
            state.SkipWithError("the Settings page did not paint");
            return;
        }
        state.SetIterationTime((*at - sent) / 1000.0);
    }
}

// The lesson's key shown pressed (its attribute set, then the frame) after the core's event.
void shortcut_key_shown(benchmark::State& state) {
    auto* view = main_view(state);
    if (!view) return;
    auto& app = *shell_app();
    app.emit_to("main", "lumova-navigate", json("write"));
    if (!wait_true(view, "return !!document.querySelector('[data-testid=lesson-keys] .touche');")) {
        state.SkipWithError("the write lesson did not open");
        return;
    }
    std::vector<double> times;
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
        times.push_back(*at - sent);
        state.SetIterationTime((*at - sent) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
    lumova::os::portal::emit_shortcut_key(app, {}, "write", false);
}

// From the press on the AI tab until its machine report is painted (the advanced section opened
// by the page script as soon as its button exists).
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
    for (auto _ : state) {
        run_js(view, "const t = " + general +
                         "; t.dispatchEvent(new MouseEvent('mousedown', {bubbles: true,"
                         " button: 0})); return null;");
        if (!wait_true(view, "return " + general + ".getAttribute('data-state') === 'active';")) {
            state.SkipWithError("the general tab did not open");
            return;
        }
        auto at = run_js(
            view,
            "window.__painted = null; const mo = new MutationObserver(() => {"
            " const open = [...document.querySelectorAll('button')].find(b => b.textContent"
            " === 'Réglages avancés' && b.getAttribute('aria-expanded') === 'false');"
            " if (open) open.click();"
            " if (document.querySelector('[data-testid=machine-detail]')?.textContent) {"
            " mo.disconnect(); requestAnimationFrame(() => setTimeout(() => { window.__painted ="
            " performance.now(); }, 0)); } });"
            " mo.observe(document.body, {childList: true, subtree: true, characterData: true});"
            " const t0 = performance.now(); " +
                tab +
                ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0}));"
                " return t0;");
        auto end = painted(view);
        if (!at || !at->is_number() || !end) {
            state.SkipWithError("the AI tab's report did not paint");
            return;
        }
        state.SetIterationTime((*end - at->get<double>()) / 1000.0);
    }
}

// A burst of mic-test events on the dictation tab's running test: the page's time from the
// first event to the commit of the last one, per event (an upper bound: idle time counts).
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
    constexpr int burst = 50;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const double last = 0.5 + (round % 40) / 100.0;
        run_js(view, "window.__painted = null; window.__firstAt = null; const want = " +
                         json(last).dump() +
                         "; const m = document.querySelector('[role=meter]');"
                         " const mo = new MutationObserver(() => { if (window.__firstAt === null)"
                         " window.__firstAt = performance.now();"
                         " if (Number(m.getAttribute('aria-valuenow')) === Number(want)) {"
                         " mo.disconnect(); window.__painted = performance.now(); } });"
                         " mo.observe(m, {attributes: true, subtree: true}); return null;");
        app.evaluate_script("main", "window.__burstAt = performance.now();");
        for (int i = 0; i < burst; ++i) {
            const double level = i + 1 == burst ? last : (i % 10) / 20.0;
            app.emit_to(
                "main", "mic-test",
                json{{"name", "Micro"}, {"level", level}, {"open", true}, {"problem", nullptr}});
        }
        auto end = painted(view);
        auto begin = run_js(view, "return window.__burstAt;");
        if (!end || !begin || !begin->is_number()) {
            auto shown = run_js(view,
                                "return document.querySelector('[role=meter]')"
                                "?.getAttribute('aria-valuenow') ?? 'no meter';");
            std::printf("meter: %s, wanted %f\n", shown ? shown->dump().c_str() : "-", last);
            state.SkipWithError("the meter did not take the readings");
            return;
        }
        state.SetIterationTime((*end - begin->get<double>()) / burst / 1000.0);
    }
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
