// The bar's answer stream in the real shell under an X server: `run` answered on the real
// channel with many small deltas in one second (letters, accents, emoji, a line break every ~50
// deltas), then the reply. Measured in the page: the time from the last delta sent to the frame
// that shows the whole text, and the frames' regularity while the stream lasts; the same deltas
// appended to one text node of a bare page give the reference. The text shown must be the text
// sent, else the run fails.
//
// LUMOVA_STREAM_DELTAS (default 100000), LUMOVA_STREAM_WORDS (the correction base, default 2000)
// and LUMOVA_STREAM_RUNS (default 5) size a run; the CTest smoke run uses a few deltas and one
// run. LUMOVA_STREAM_CPU_PAINT=1 makes WebKit paint on the CPU. A run that fails prints
// "ERROR OCCURRED", which the smoke test looks for.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "os/popup.hpp"
#include "os/summon.hpp"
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
namespace fs = std::filesystem;

constexpr auto page_limit = 90s;
// How long the page gets to show the whole text after the last delta before the run fails.
constexpr auto paint_limit = 60s;
// In microseconds: slices of it are computed in whole units.
constexpr std::chrono::microseconds stream_span = 1s;
constexpr int bar_width = 632, bar_height = 592;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::max(1, std::atoi(v));
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The pieces of one answer: 1 to 8 characters, letters with accents, emoji (one with a skin
// tone), spaces, and a line break every ~50 pieces. Nothing the answer's clean-up would change:
// no leading or trailing space, no markup.
std::vector<std::string> make_deltas(int count, unsigned seed) {
    static const std::vector<std::string> letters = {
        "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "l", "m", "n", "o",        "p", "r", "s",
        "t", "u", "v", "é", "è", "à", "ç", "ô", "œ", "ü", "É", "😀", "🎉", "👍🏽", ",", "."};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, 8), pick(0, static_cast<int>(letters.size()) - 1),
        space(0, 5), line(40, 60);
    std::vector<std::string> out;
    out.reserve(count);
    int next_line = line(rng);
    for (int i = 0; i < count; ++i) {
        std::string d;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) {
            // Never a space first in the answer nor last in it.
            const bool edge = (i == 0 && k == 0) || (i == count - 1 && k == n - 1);
            if (!edge && space(rng) == 0 && (d.empty() || d.back() != ' '))
                d += ' ';
            else
                d += letters[pick(rng)];
        }
        if (--next_line == 0 && i != count - 1) {
            d += '\n';
            next_line = line(rng);
        }
        out.push_back(std::move(d));
    }
    return out;
}

// A text of `words` French-looking words, and the same text corrected at `changes` places.
std::pair<std::string, std::string> correction_texts(int words, int changes, unsigned seed) {
    static const std::vector<std::string> vocabulary = {
        "le",       "rapport",      "de",        "réunion", "était", "très",     "clair",
        "et",       "nous",         "avons",     "décidé",  "que",   "l'équipe", "prépare",
        "la",       "présentation", "pour",      "lundi",   "matin", "avec",     "les",
        "chiffres", "du",           "trimestre", "œuvre",   "été",   "déjà",     "envoyés"};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(vocabulary.size()) - 1);
    std::vector<std::string> base;
    for (int i = 0; i < words; ++i) base.push_back(vocabulary[pick(rng)]);
    std::vector<std::string> fixed = base;
    for (int c = 0; c < changes; ++c) {
        const int at = 1 + c * (words - 2) / std::max(1, changes);
        fixed[at] = fixed[at] + "s";
    }
    auto join = [](const std::vector<std::string>& w) {
        std::string s = "Bonjour";
        for (std::size_t i = 0; i < w.size(); ++i) s += ((i + 1) % 60 == 0 ? "\n" : " ") + w[i];
        return s + ".";
    };
    return {join(base), join(fixed)};
}

std::vector<std::string> cut_into_deltas(const std::string& text, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, 8);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        int n = length(rng);
        std::size_t end = at;
        // Whole UTF-8 characters only.
        while (end < text.size() && n > 0) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            --n;
        }
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// One `run` the page sent, held until the benchmark streams into it.
struct PendingRun {
    std::string label;
    lumova::shell::Channel channel;
    lumova::shell::Reply reply;
};
std::mutex pending_mutex;
std::optional<PendingRun> pending;
// The bar said it is ready: it listens for its events from then on.
std::atomic<bool> bar_ready{false};

template <class F>
auto off_gui(F fn) {
    auto future = std::async(std::launch::async, fn);
    pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, page_limit);
    return future.get();
}

struct Shell {
    std::optional<lumova::shell::App> app;
    fs::path home;
    std::string error;
};

Shell& shell() {
    static Shell s = [] {
        Shell made;
        auto assets = lumova::lib::embedded_assets();
        auto index = assets.files->lookup("/index.html");
        if (!index || index->find("root") == std::string::npos) {
            made.error = "pages built without npm (stand-in page)";
            return made;
        }
        char tmpl[] = "/tmp/lumova-stream-bench-XXXXXX";
        made.home = ::mkdtemp(tmpl);
        for (const char* dir : {"config", "data", "cache"}) fs::create_directories(made.home / dir);
        ::setenv("HOME", made.home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (made.home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made.home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (made.home / "cache").c_str(), 1);
        ::setenv("LANGUAGE", "fr", 1);
        ::setenv("LUMOVA_TELEMETRY", "0", 1);
        // Under Xvfb WebKit paints through software GL, whose shader compiler holds the painting
        // thread (most of the page process's time while the text grows): frames are rare.
        // LUMOVA_STREAM_CPU_PAINT=1 paints on the CPU instead, for comparison.
        if (std::getenv("LUMOVA_STREAM_CPU_PAINT"))
            ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton-de-banc", 1);
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LUMOVA_API_URL"})
            ::unsetenv(name);
        (void)lumova::settings::update_settings([](lumova::settings::Settings& st) {
            st.onboarded = true;
            st.engine_mode = lumova::settings::EngineMode::Remote;
        });
        auto wiring = lumova::lib::default_wiring();
        lumova::shell::ShellConfig config;
        config.argv = {"web_stream_bench"};
        config.single_instance = false;
        config.register_state = wiring.register_state;
        config.window_event_hook = wiring.on_window_event;
        // Every call reaches the real core but `run`, answered here on its real channel.
        config.command_handler = [real = wiring.dispatcher](lumova::shell::Invoke& call) {
            if (call.command == "popup_ready") bar_ready = true;
            if (call.command != "run") return real(call);
            auto channel = call.channel("onEvent");
            if (!channel) {
                call.reply.reject("canal manquant");
                return true;
            }
            std::lock_guard lock(pending_mutex);
            pending = PendingRun{call.label, *channel, call.reply};
            return true;
        };
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.streambench";
        auto built = lumova::shell::build_shell(config, context);
        if (!built || !built->app) {
            made.error = built ? "no shell" : built.error();
            return made;
        }
        made.app = *built->app;
        // A hidden web view gets no animation frames, and the bar tells it is ready at its
        // second frame: as in the program, the first summon shows the window (after a short
        // fallback when the page has not said so yet).
        off_gui([&] { lumova::os::show_popup(*made.app, lumova::os::PopupMode::Summon); });
        if (!pump_until([] { return bar_ready.load(); }, page_limit))
            made.error = "the bar never became ready";
        return made;
    }();
    return s;
}

WebKitWebView* view(const char* label) {
    return lumova::shell::testing::web_view(*shell().app, label);
}

// Each look is short: a script sent while the view is between two documents never answers.
bool wait_js(WebKitWebView* v, const std::string& test, std::chrono::milliseconds limit) {
    return pump_until([&] { return run_js(v, test, 1s) == json(true); }, limit);
}

std::optional<PendingRun> take_pending(std::chrono::milliseconds limit) {
    std::optional<PendingRun> got;
    pump_until(
        [&] {
            std::lock_guard lock(pending_mutex);
            if (pending) got.swap(pending);
            return got.has_value();
        },
        limit);
    return got;
}

// The page side of a measurement: every frame's time, and the first frame whose text (outside
// removed diff pieces and the streaming cursor) is the expected one.
const char* probe_script = R"JS(
const expected = args.expected;
const target = args.target;
const frames = [];
const state = {frames, paintedAt: null, shown: null};
window.__streamProbe = state;
const visible = (el) => {
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let s = '';
  for (let n; (n = walk.nextNode());) {
    const c = n.parentElement.closest('.line-through');
    if (c && c !== el && el.contains(c)) continue;
    s += n.data;
  }
  return s;
};
state.read = () => { const el = document.querySelector(target); return el ? visible(el) : null; };
const check = (t) => {
  if (state.paintedAt !== null) return;
  const el = document.querySelector(target);
  if (el && el.textContent.length >= expected.length) {
    const s = visible(el);
    if (s === expected) state.paintedAt = performance.timeOrigin + t;
  }
};
const tick = (t) => {
  frames.push(performance.timeOrigin + t);
  check(t);
  if (!state.stop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
// Also between frames: a page whose frames are held back still shows when its text is there.
const poll = setInterval(() => { if (state.stop) clearInterval(poll); else check(performance.now()); }, 4);
return true;
)JS";

struct Measure {
    bool ok = false;
    std::string error;
    double latency_ms = 0;
    double dropped_ratio = 0;
    double worst_frame_ms = 0;
    double median_frame_ms = 0;
    double frames = 0;  // animation frames seen while the stream lasted
};

std::string with_args(const std::string& body, const json& args) {
    return "const args = " + args.dump() + ";\n" + body;
}

// Streams `deltas` into the run over one second, then replies; waits for the page's probe.
Measure stream_into(WebKitWebView* v, PendingRun run, const std::vector<std::string>& deltas,
                    const std::string& expected, const std::string& target) {
    Measure m;
    if (run_js(v, with_args(probe_script, {{"expected", expected}, {"target", target}})) !=
        json(true)) {
        m.error = "probe not installed";
        return m;
    }
    std::atomic<double> first_sent{0}, last_sent{0};
    std::thread sender([&] {
        run.channel.send(lumova::shell::Json{{"type", "engine"}, {"kind", "remote"}});
        const auto begin = std::chrono::steady_clock::now();
        first_sent = epoch_ms();
        constexpr int slices = 1000;
        const std::size_t per = (deltas.size() + slices - 1) / slices;
        std::size_t i = 0;
        for (int s = 0; s < slices && i < deltas.size(); ++s) {
            std::this_thread::sleep_until(begin + stream_span * s / slices);
            for (std::size_t k = 0; k < per && i < deltas.size(); ++k, ++i)
                run.channel.send(lumova::shell::Json{{"type", "delta"}, {"text", deltas[i]}});
        }
        last_sent = epoch_ms();
        run.reply.resolve(nullptr);
    });
    bool painted = pump_until(
        [&] {
            if (last_sent.load() == 0) return false;
            auto at = run_js(v, "return window.__streamProbe.paintedAt;");
            return at && at->is_number();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(paint_limit + stream_span));
    sender.join();
    auto result = run_js(v,
                         "const p = window.__streamProbe; p.stop = true;"
                         " return {paintedAt: p.paintedAt, frames: p.frames,"
                         " shown: p.read(), visibility: document.visibilityState};");
    if (!painted || !result || !(*result)["paintedAt"].is_number()) {
        auto shown = result ? (*result)["shown"] : json();
        m.error = "the text shown never became the text sent (" +
                  std::to_string(shown.is_string() ? shown.get<std::string>().size() : 0) + " of " +
                  std::to_string(expected.size()) + " bytes, " +
                  (shown == json(expected) ? "equal" : "different") + ", " +
                  std::to_string(result ? (*result)["frames"].size() : 0) + " frames, " +
                  (result ? (*result)["visibility"].dump() : "") + ")";
        return m;
    }
    const double painted_at = (*result)["paintedAt"].get<double>();
    m.latency_ms = painted_at - last_sent.load();
    std::vector<double> intervals;
    double previous = 0;
    for (const auto& f : (*result)["frames"]) {
        const double t = f.get<double>();
        if (t < first_sent.load() || t > painted_at) continue;
        if (previous) intervals.push_back(t - previous);
        previous = t;
    }
    m.frames = static_cast<double>(intervals.size());
    if (!intervals.empty()) {
        auto sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        m.median_frame_ms = sorted[sorted.size() / 2];
        m.worst_frame_ms = sorted.back();
        m.dropped_ratio = static_cast<double>(std::count_if(
                              intervals.begin(), intervals.end(),
                              [&](double d) { return d > 1.5 * m.median_frame_ms; })) /
                          intervals.size();
    }
    m.ok = true;
    return m;
}

// A page with one text node that the deltas are appended to, and nothing else.
const char* bare_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="white-space: pre-wrap; margin: 0"><span id="bare"></span><script>
window.__bareRun = () => {
  const node = document.createTextNode('');
  const span = document.getElementById('bare');
  span.replaceChildren(node);
  const channel = new window.__LUMOVA__.Channel((m) => { if (m && m.type === 'delta') node.appendData(m.text); });
  window.__LUMOVA__.invoke('run', {onEvent: channel}).catch(() => {});
  return true;
};
</script></body></html>)HTML";

std::optional<Measure> bare_run(const std::vector<std::string>& deltas, const std::string& text) {
    auto* v = view("main");
    if (run_js(v, "return typeof window.__bareRun === 'function';") != json(true)) {
        lumova::shell::testing::load_html_unchecked(*shell().app, "main", bare_page,
                                                    "lumova://localhost/bare.html");
        if (!wait_js(v, "return typeof window.__bareRun === 'function' && !!window.__LUMOVA__;",
                     page_limit))
            return std::nullopt;
    }
    off_gui([] { lumova::os::show_main_window(*shell().app); });
    if (run_js(v, "return window.__bareRun();") != json(true)) return std::nullopt;
    auto run = take_pending(page_limit);
    if (!run) return std::nullopt;
    return stream_into(v, std::move(*run), deltas, text, "#bare");
}

// Opens the bar afresh and starts a run in it: an empty summon and a typed question, or the
// captured `base` and its correction skill.
std::optional<PendingRun> bar_run(const std::optional<std::string>& base) {
    auto& s = shell();
    auto* v = view("popup");
    off_gui([&] { lumova::os::show_popup(*s.app, lumova::os::PopupMode::Summon); });
    lumova::os::SummonPayload payload;
    payload.text = base;
    run_js(v, "window.__streamProbe && (window.__streamProbe.stop = true); return null;");
    if (lumova::os::emit_summon(*s.app, payload)) return std::nullopt;
    const std::string input = "document.querySelector('[data-testid=bar-input]')";
    const std::string key = "(k) => " + input +
                            ".dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true,"
                            " cancelable: true}))";
    if (base) {
        if (!wait_js(v,
                     "return [...document.querySelectorAll('[data-testid=skill-list]"
                     " [role=option]')].some(r => r.textContent.includes('Corriger'));",
                     page_limit))
            return std::nullopt;
        run_js(v,
               "const rows = [...document.querySelectorAll('[data-testid=skill-list]"
               " [role=option]')]; const i = rows.findIndex(r =>"
               " r.textContent.includes('Corriger')); (" +
                   key + ")(String(i + 1)); return true;");
    } else {
        // The summon may reach the page after a first try and clear what was typed: type and
        // send again until the run comes.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!wait_js(
                    v,
                    "const i = " + input +
                        "; return !!i && !document.querySelector('[data-testid=result-view]');",
                    page_limit)) {
                return std::nullopt;
            }
            run_js(v, "const i = " + input +
                          "; Object.getOwnPropertyDescriptor(Object.getPrototypeOf(i), 'value')"
                          ".set.call(i, 'Écris-moi un très long texte'); i.dispatchEvent(new"
                          " Event('input', {bubbles: true})); return true;");
            wait_js(v, "return " + input + ".value !== '';", 2s);
            pump_for(100ms);
            run_js(v, "(" + key + ")('Enter'); return true;");
            if (auto run = take_pending(3s)) return run;
        }
        return std::nullopt;
    }
    return take_pending(page_limit);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void stream(benchmark::State& state, bool correction) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X server (run under scripts/test-session)");
        return;
    }
    auto& s = shell();
    if (!s.app) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int count = env_int("LUMOVA_STREAM_DELTAS", 100000);
    std::optional<std::string> base;
    std::vector<std::string> deltas;
    if (correction) {
        const int words = env_int("LUMOVA_STREAM_WORDS", 2000);
        auto [before, after] = correction_texts(words, std::max(1, words / 40), 22);
        base = before;
        deltas = cut_into_deltas(after, 22);
    } else {
        deltas = make_deltas(count, 22);
    }
    std::string text;
    for (const auto& d : deltas) text += d;
    // The bar at the size the benchmark is specified for.
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("popup")))), bar_width,
                      bar_height);

    std::vector<double> latencies, bare_latencies, dropped, worst, frame, frames;
    for (auto _ : state) {
        auto run = bar_run(base);
        if (!run) {
            state.SkipWithError("the bar sent no run");
            return;
        }
        auto m = stream_into(view("popup"), std::move(*run), deltas, text,
                             "[data-testid=result-text], [data-testid=result-diff]");
        if (!m.ok) {
            state.SkipWithError(m.error.c_str());
            return;
        }
        // Once the reply came, the finished answer is still the text sent.
        if (!wait_js(view("popup"),
                     "const p = window.__streamProbe; return !document.querySelector("
                     "'[data-testid=result-view] .curseur') && p.read() === " +
                         json(text).dump() + ";",
                     paint_limit)) {
            state.SkipWithError("the finished answer is not the text sent");
            return;
        }
        state.SetIterationTime(m.latency_ms / 1000.0);
        latencies.push_back(m.latency_ms);
        dropped.push_back(m.dropped_ratio);
        worst.push_back(m.worst_frame_ms);
        frame.push_back(m.median_frame_ms);
        frames.push_back(m.frames);
        auto bare = bare_run(deltas, text);
        if (!bare || !bare->ok) {
            state.SkipWithError(bare ? bare->error.c_str() : "the bare page sent no run");
            return;
        }
        bare_latencies.push_back(bare->latency_ms);
    }
    state.counters["deltas"] = static_cast<double>(deltas.size());
    state.counters["last_delta_to_paint_ms"] = median(latencies);
    state.counters["bare_page_ms"] = median(bare_latencies);
    state.counters["ratio_to_bare"] =
        median(bare_latencies) > 0 ? median(latencies) / median(bare_latencies) : 0;
    state.counters["dropped_frames_pct"] = 100 * *std::max_element(dropped.begin(), dropped.end());
    state.counters["worst_frame_ms"] = *std::max_element(worst.begin(), worst.end());
    state.counters["median_frame_ms"] = median(frame);
    state.counters["frames"] = median(frames);
}

const bool registered = [] {
    const int runs = env_int("LUMOVA_STREAM_RUNS", 5);
    benchmark::RegisterBenchmark("stream/plain", [](benchmark::State& s) { stream(s, false); })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("stream/correction_2000_words",
                                 [](benchmark::State& s) { stream(s, true); })
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
