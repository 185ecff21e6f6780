// The command surface: decode + body + reply of `app_language` and `get_settings` through the
// dispatcher core, and the page → core → page round trip of `app_language` in real web views
// under X (inline and through its lane), beside a bare web view whose reply handler returns its
// argument at once (the floor).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "lib/generated_context.hpp"
#include "lib/wire_commands.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/gui_thread.hpp"
#include "shell/testing.hpp"

namespace {

namespace cmd = lumova::commands;
using Clock = std::chrono::steady_clock;

void temp_home() {
    static bool done = [] {
        char tmpl[] = "/tmp/lumova-commands-bench-XXXXXX";
        const char* root = mkdtemp(tmpl);
        ::setenv("HOME", root, 1);
        ::setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (std::string(root) + "/config").c_str(), 1);
        ::setenv("LANGUAGE", "fr", 1);
        (void)lumova::settings::load_settings();
        return true;
    }();
    (void)done;
}

cmd::Dispatcher& core() {
    static cmd::Dispatcher d(cmd::command_table(), {});
    return d;
}

void run_inline(benchmark::State& state, const char* name) {
    temp_home();
    std::size_t answered = 0;
    cmd::Responder respond = [&](cmd::CommandResult r) { answered += r.has_value(); };
    for (auto _ : state) {
        lumova::shell::Invoke call{nullptr, name, lumova::shell::Json::object(),
                                   "main",  "t",  lumova::shell::Reply(nullptr)};
        benchmark::DoNotOptimize(core().dispatch(call, respond));
    }
    if (answered != state.iterations()) state.SkipWithError("not answered inline");
}

void BM_AppLanguageInline(benchmark::State& state) { run_inline(state, "app_language"); }
BENCHMARK(BM_AppLanguageInline)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetSettingsInline(benchmark::State& state) { run_inline(state, "get_settings"); }
BENCHMARK(BM_GetSettingsInline)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- real web views -------------------------------------------------------------------------

std::vector<Clock::time_point> arrivals;

// The table with `app_language` forced through its lane, reached as `app_language_lane`.
cmd::Dispatcher& lane_core() {
    static std::vector<cmd::Row> rows = [] {
        std::vector<cmd::Row> r(cmd::command_table().begin(), cmd::command_table().end());
        for (auto& row : r)
            if (row.name == "app_language") row.never_blocks = false;
        return r;
    }();
    static cmd::Dispatcher d(rows, [] {
        cmd::DispatchHooks h;
        h.after_delivery = [](std::function<void()> fn) {
            lumova::shell::post_to_gui(std::move(fn));
        };
        return h;
    }());
    return d;
}

bool bench_handler(lumova::shell::Invoke& call) {
    arrivals.push_back(Clock::now());
    if (call.command == "bare") {
        // The bridge alone: answered in the handler, no dispatcher.
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "app_language_lane") {
        call.command = "app_language";
        return lane_core().dispatch(call);
    }
    static auto program = lumova::lib::command_dispatcher();
    return program(call);
}

lumova::shell::App& app() {
    static std::optional<lumova::shell::App> a;
    if (a) return *a;
    temp_home();
    auto assets = lumova::lib::embedded_assets();
    lumova::shell::ShellConfig config;
    config.argv = {"commands_bench"};
    config.single_instance = false;
    config.command_handler = bench_handler;
    auto context = lumova::lib::assemble_app_context(assets);
    context.identifier = "io.lumova.desktop.commandsbench";
    auto built = lumova::shell::build_shell(config, context);
    if (!built || !built->app) {
        std::fprintf(stderr, "shell: %s\n", built ? "?" : built.error().c_str());
        std::exit(1);
    }
    a.emplace(*built->app);
    auto* view = lumova::shell::testing::web_view(*a, "main");
    lumova::test::pump_until([&] {
        auto r = lumova::test::run_js(view, "return !!window.__LUMOVA__;");
        return r && *r == true;
    });
    return *a;
}

// A bare view whose handler answers its argument at once.
WebKitWebView* floor_view() {
    static WebKitWebView* view = [] {
        auto* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                               nullptr);
        g_signal_connect(content, "script-message-with-reply-received::floor",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                             arrivals.push_back(Clock::now());
                             webkit_script_message_reply_return_value(reply, value);
                             return TRUE;
                         }),
                         nullptr);
        auto* v = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(v));
        gtk_widget_show_all(window);
        // Ready once the page itself has loaded: the empty first document does not count.
        static bool loaded = false;
        g_signal_connect(v, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) loaded = true;
                         }),
                         nullptr);
        webkit_web_view_load_html(v, "<!doctype html><title>plancher</title>",
                                  "https://floor.test/");
        lumova::test::pump_until([] { return loaded; });
        lumova::test::pump_until([&] {
            auto r = lumova::test::run_js(
                v, "return !!(window.webkit && webkit.messageHandlers.floor);");
            return r && *r == true;
        });
        return v;
    }();
    return view;
}

void round_trips(benchmark::State& state, WebKitWebView* view, const std::string& script) {
    std::vector<double> gaps;
    for (auto _ : state) {
        arrivals.clear();
        if (!lumova::test::run_js(view, script)) {
            state.SkipWithError("script failed");
            return;
        }
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
    }
    if (gaps.empty()) {
        state.SkipWithError("no calls");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["median_us"] = gaps[gaps.size() / 2];
    state.counters["p90_us"] = gaps[gaps.size() * 9 / 10];
}

void BM_RoundTripFloor(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    app();
    round_trips(state, floor_view(),
                "for (let i = 0; i < 1000; i++) await webkit.messageHandlers.floor.postMessage("
                "JSON.stringify({tok: 'x', cmd: 'app_language', args: {}}));"
                " return true;");
}
BENCHMARK(BM_RoundTripFloor)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RoundTripAppLanguageInline(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    round_trips(state, lumova::shell::testing::web_view(app(), "main"),
                "for (let i = 0; i < 1000; i++) await window.__LUMOVA__.invoke('app_language', {});"
                " return true;");
}
BENCHMARK(BM_RoundTripAppLanguageInline)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RoundTripBridgeAlone(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    round_trips(state, lumova::shell::testing::web_view(app(), "main"),
                "for (let i = 0; i < 1000; i++) await window.__LUMOVA__.invoke('bare', {});"
                " return true;");
}
BENCHMARK(BM_RoundTripBridgeAlone)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RoundTripAppLanguageLane(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    round_trips(state, lumova::shell::testing::web_view(app(), "main"),
                "for (let i = 0; i < 1000; i++)"
                " await window.__LUMOVA__.invoke('app_language_lane', {});"
                " return true;");
}
BENCHMARK(BM_RoundTripAppLanguageLane)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
