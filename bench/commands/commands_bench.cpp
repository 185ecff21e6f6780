// The command surface: decode + body + reply of `app_language` and `get_settings` through the
// dispatcher core, and the page → core → page round trip of `app_language` in real web views
// under X (inline and through its lane), beside a bare web view whose reply handler returns its
// argument at once (the floor). Through the lane, the round trip is also split into its hand-off
// to the lane, the way back to the page and the page's own part; its floor is the bare view's echo
// answered from a worker thread. The two hand-offs alone (GUI
// loop → lane → GUI loop, no page) are measured beside a bare ping-pong between the GUI loop and
// a thread waiting on a condition variable: the cost of two thread wakes on this machine. The
// ratios the targets are judged by come from one row that alternates every kind on one page.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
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
#include "util/runtime.hpp"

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

// ---- the two hand-offs alone -----------------------------------------------------------------

double median_of(std::vector<double> v);

// Round trips from the GUI loop (blocking in its poll while it waits) to another thread and back;
// `send` starts one, and whatever it hands the work to calls `back()` on the GUI thread. Between
// two trips the GUI thread sleeps about as long as a page takes to send its next call, so both
// threads wake from a real sleep, as in the page's round trips.
struct PingPong {
    static constexpr int trips = 1000;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Clock::time_point sent;
    std::vector<double> times;
    std::function<void()> send;
    int left = 0;

    ~PingPong() { g_main_loop_unref(loop); }
    void back() {
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        if (--left == 0) {
            g_main_loop_quit(loop);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        sent = Clock::now();
        send();
    }
    void run(benchmark::State& state) {
        for (auto _ : state) {
            left = trips;
            g_idle_add(
                +[](gpointer self) -> gboolean {
                    auto* p = static_cast<PingPong*>(self);
                    p->sent = Clock::now();
                    p->send();
                    return G_SOURCE_REMOVE;
                },
                this);
            g_main_loop_run(loop);
        }
        state.counters["median_us"] = median_of(times);
    }
};

// The floor: a thread of its own woken through a condition variable, answering with an idle
// source of the GUI loop.
void BM_HandOffsFloor(benchmark::State& state) {
    PingPong pp;
    std::mutex m;
    std::condition_variable cv;
    bool pending = false, stop = false;
    std::thread worker([&] {
        std::unique_lock lock(m);
        while (true) {
            cv.wait(lock, [&] { return pending || stop; });
            if (stop) return;
            pending = false;
            GSource* source = g_idle_source_new();
            g_source_set_callback(
                source,
                +[](gpointer p) -> gboolean {
                    static_cast<PingPong*>(p)->back();
                    return G_SOURCE_REMOVE;
                },
                &pp, nullptr);
            g_source_attach(source, nullptr);
            g_source_unref(source);
        }
    });
    pp.send = [&] {
        {
            std::lock_guard lock(m);
            pending = true;
        }
        cv.notify_one();
    };
    pp.run(state);
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_one();
    worker.join();
}
BENCHMARK(BM_HandOffsFloor)->Iterations(3)->Unit(benchmark::kMillisecond);

// The program's own: a window's lane, answering through the GUI queue.
void BM_HandOffsLane(benchmark::State& state) {
    PingPong pp;
    lumova::util::SerialQueue lane;
    pp.send = [&] { lane.post([&] { lumova::shell::post_to_gui([&] { pp.back(); }); }); };
    pp.run(state);
}
BENCHMARK(BM_HandOffsLane)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- real web views -------------------------------------------------------------------------

std::vector<Clock::time_point> arrivals;
// Through the lane, per call: when its body ran on the lane and when its reply had reached the
// page (GUI thread), to split a round trip into the two hand-offs and the page's own part.
std::mutex lane_marks_mutex;
std::vector<Clock::time_point> lane_starts, lane_delivered;

void mark(std::vector<Clock::time_point>& marks) {
    std::lock_guard lock(lane_marks_mutex);
    marks.push_back(Clock::now());
}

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
            lumova::shell::post_to_gui([fn = std::move(fn)] {
                mark(lane_delivered);
                fn();
            });
        };
        return h;
    }());
    return d;
}

bool bench_handler(lumova::shell::Invoke& call) {
    // The trips are made from the main view; the bar's own page calls at times of its own.
    if (call.label == "main") arrivals.push_back(Clock::now());
    if (call.command == "bare") {
        // The bridge alone: answered in the handler, no dispatcher.
        call.reply.resolve(nullptr);
        return true;
    }
    if (call.command == "app_language_lane") {
        call.command = "app_language";
        return lane_core().dispatch(call, [reply = call.reply](cmd::CommandResult r) {
            mark(lane_starts);
            if (r)
                reply.resolve(std::move(*r));
            else
                reply.reject(std::move(r.error()));
        });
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

// A bare worker thread for the floor's threaded echo; it lives as long as the process.
struct FloorWorker {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<JSCValue*, WebKitScriptMessageReply*>> pending;
    std::thread thread{[this] { run(); }};

    void hand(JSCValue* value, WebKitScriptMessageReply* reply) {
        {
            std::lock_guard lock(m);
            pending.emplace_back(value, reply);
        }
        cv.notify_one();
    }
    void run() {
        std::unique_lock lock(m);
        while (true) {
            cv.wait(lock, [&] { return !pending.empty(); });
            for (auto& item : pending) {
                auto* carried = new std::pair<JSCValue*, WebKitScriptMessageReply*>(item);
                GSource* source = g_idle_source_new();
                g_source_set_callback(
                    source,
                    +[](gpointer p) -> gboolean {
                        auto* it = static_cast<std::pair<JSCValue*, WebKitScriptMessageReply*>*>(p);
                        webkit_script_message_reply_return_value(it->second, it->first);
                        webkit_script_message_reply_unref(it->second);
                        g_object_unref(it->first);
                        delete it;
                        return G_SOURCE_REMOVE;
                    },
                    carried, nullptr);
                g_source_attach(source, nullptr);
                g_source_unref(source);
            }
            pending.clear();
        }
    }
};

FloorWorker& floor_worker() {
    static auto* worker = [] {
        auto* w = new FloorWorker;
        w->thread.detach();
        return w;
    }();
    return *worker;
}

gboolean echo_now(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer) {
    arrivals.push_back(Clock::now());
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

// The same echo answered from another thread: the reply goes to a worker woken through a
// condition variable and comes back through an idle source of the GUI loop, the least any round
// trip whose body runs off the GUI thread must pay.
gboolean echo_from_thread(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer) {
    arrivals.push_back(Clock::now());
    floor_worker().hand(g_object_ref(value), webkit_script_message_reply_ref(reply));
    return TRUE;
}

// Both floors' handlers, `floor` and `floor_thread`, on a view's content.
void add_floor_handlers(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(echo_now),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor_thread",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor_thread",
                     G_CALLBACK(echo_from_thread), nullptr);
}

// A bare view whose handlers answer their argument.
WebKitWebView* floor_view() {
    static WebKitWebView* view = [] {
        auto* content = webkit_user_content_manager_new();
        add_floor_handlers(content);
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

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Runs the page script with the main loop blocking in its poll between events, as the
// program's own loop does (the tests' pump sleeps while idle, which would add its naps to every
// hand-off back to the GUI thread).
bool run_script(WebKitWebView* view, const std::string& script) {
    struct Run {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        bool done = false, ok = false;
    };
    // Left allocated when the script never ends: its callback may still come.
    auto* run = new Run;
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Run*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            r->done = true;
            r->ok = value != nullptr;
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            g_main_loop_quit(r->loop);
        },
        run);
    guint limit = g_timeout_add_seconds(
        60,
        +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        run->loop);
    g_main_loop_run(run->loop);
    if (!run->done) return false;
    g_source_remove(limit);
    g_main_loop_unref(run->loop);
    bool ok = run->ok;
    delete run;
    return ok;
}

void round_trips(benchmark::State& state, WebKitWebView* view, const std::string& script) {
    std::vector<double> gaps, to_lane, back, page;
    for (auto _ : state) {
        arrivals.clear();
        {
            std::lock_guard lock(lane_marks_mutex);
            lane_starts.clear();
            lane_delivered.clear();
        }
        if (!run_script(view, script)) {
            state.SkipWithError("script failed");
            return;
        }
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
        std::lock_guard lock(lane_marks_mutex);
        if (lane_starts.size() == arrivals.size() && lane_delivered.size() == arrivals.size()) {
            for (std::size_t i = 0; i < arrivals.size(); ++i) {
                to_lane.push_back(us(arrivals[i], lane_starts[i]));
                back.push_back(us(lane_starts[i], lane_delivered[i]));
                if (i + 1 < arrivals.size()) page.push_back(us(lane_delivered[i], arrivals[i + 1]));
            }
        }
    }
    if (gaps.empty()) {
        state.SkipWithError("no calls");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["median_us"] = gaps[gaps.size() / 2];
    state.counters["p90_us"] = gaps[gaps.size() * 9 / 10];
    if (!to_lane.empty()) {
        state.counters["to_lane_us"] = median_of(to_lane);
        state.counters["back_us"] = median_of(back);
        state.counters["page_us"] = median_of(page);
    }
}

std::string echo_loop(const std::string& handler) {
    return "for (let i = 0; i < 1000; i++) await webkit.messageHandlers." + handler +
           ".postMessage(JSON.stringify({tok: 'x', cmd: 'app_language', args: {}}));"
           " return true;";
}

std::string invoke_loop(const std::string& command) {
    return "for (let i = 0; i < 1000; i++) await window.__LUMOVA__.invoke('" + command +
           "', {}); return true;";
}

// An empty page of the app's own origin in the main view, with the program's bridge: without
// the real page's own work (its renders, timers and collections), which makes the trips on the
// real page vary by a third from one run to the next, the bridge, the dispatcher and the lane
// are compared with the bare echoes on equal pages.
WebKitWebView* empty_app_page() {
    static WebKitWebView* view = [] {
        auto* v = lumova::shell::testing::web_view(app(), "main");
        webkit_web_view_load_html(v, "<!doctype html><title>vide</title>",
                                  "lumova://localhost/vide.html");
        lumova::test::pump_until([&] {
            auto r =
                lumova::test::run_js(v, "return document.title === 'vide' && !!window.__LUMOVA__;");
            return r && *r == true;
        });
        return v;
    }();
    return view;
}

enum class Page { Program, Empty };

// The floors: the bare view's echo, answered at once (`floor`) or from a worker thread
// (`floor_thread`).
void BM_RoundTripEcho(benchmark::State& state, const char* handler) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    app();
    round_trips(state, floor_view(), echo_loop(handler));
}

// The program's bridge: `bare` answered in the handler, `app_language` inline,
// `app_language_lane` through the window's lane.
void BM_RoundTripInvoke(benchmark::State& state, Page page, const char* command) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    round_trips(
        state,
        page == Page::Empty ? empty_app_page() : lumova::shell::testing::web_view(app(), "main"),
        invoke_loop(command));
}

// Both floors, the bridge alone, inline and through the lane, side by side on one page, in the
// same web process at the same moments: blocks of calls of each kind, one after the other, the
// order turned at every block so that none always follows another. Within a block, the gap between
// two arrivals is one whole trip of that kind (its way back to the page and the next call's way to
// the core); a block's first gap, which begins with another kind, is left out. The figures the
// targets are read from: each trip's median beside both floors, and their ratios.
void BM_RoundTripAlternated(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("needs an X server");
    struct Kind {
        const char* name;
        const char* call;
    };
    static constexpr Kind kinds[] = {
        {"floor", "webkit.messageHandlers.floor.postMessage(msg)"},
        {"floor_thread", "webkit.messageHandlers.floor_thread.postMessage(msg)"},
        {"bridge_alone", "window.__LUMOVA__.invoke('bare', {})"},
        {"inline", "window.__LUMOVA__.invoke('app_language', {})"},
        {"lane", "window.__LUMOVA__.invoke('app_language_lane', {})"},
    };
    constexpr int count = std::size(kinds), blocks = 24, per_block = 40;
    WebKitWebView* view = empty_app_page();
    static bool added = [&] {
        add_floor_handlers(webkit_web_view_get_user_content_manager(view));
        lumova::test::pump_until([&] {
            auto r = lumova::test::run_js(
                view, "return !!(window.webkit && webkit.messageHandlers.floor_thread);");
            return r && *r == true;
        });
        return true;
    }();
    (void)added;
    std::string calls;
    for (const Kind& k : kinds) calls += fmt::format("() => {},", k.call);
    const std::string script = fmt::format(
        "const msg = JSON.stringify({{tok: 'x', cmd: 'app_language', args: {{}}}});"
        "const kinds = [{3}];"
        "for (let b = 0; b < {0}; b++)"
        "  for (let j = 0; j < {2}; j++) {{"
        "    const k = kinds[(j + b) % {2}];"
        "    for (let i = 0; i < {1}; i++) await k();"
        "  }}"
        "return true;",
        blocks, per_block, count, calls);
    std::vector<double> trips[count];
    for (auto _ : state) {
        arrivals.clear();
        if (!run_script(view, script)) return state.SkipWithError("script failed");
        if (arrivals.size() != std::size_t(blocks * count * per_block))
            return state.SkipWithError("calls lost");
        for (int b = 0; b < blocks; ++b)
            for (int j = 0; j < count; ++j) {
                const std::size_t first = std::size_t((b * count + j) * per_block);
                for (int i = 1; i < per_block; ++i)
                    trips[(j + b) % count].push_back(
                        us(arrivals[first + i - 1], arrivals[first + i]));
            }
    }
    double median[count];
    for (int k = 0; k < count; ++k)
        state.counters[std::string(kinds[k].name) + "_us"] = median[k] = median_of(trips[k]);
    // Against the bare echo, and the lane against the echo answered from a thread.
    for (int k = 2; k < count; ++k)
        state.counters[std::string(kinds[k].name) + "_x_floor"] = median[k] / median[0];
    state.counters["lane_x_floor_thread"] = median[count - 1] / median[1];
}
BENCHMARK(BM_RoundTripAlternated)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RoundTripEcho, floor, "floor")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripEcho, floor_thread, "floor_thread")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, inline, Page::Program, "app_language")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, bridge_alone, Page::Program, "bare")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, lane, Page::Program, "app_language_lane")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, empty_page_bridge_alone, Page::Empty, "bare")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, empty_page_inline, Page::Empty, "app_language")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripInvoke, empty_page_lane, Page::Empty, "app_language_lane")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// The floors again, once the program's views have run (compare each with its neighbours).
BENCHMARK_CAPTURE(BM_RoundTripEcho, floor_after, "floor")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoundTripEcho, floor_thread_after, "floor_thread")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
