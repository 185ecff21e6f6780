#include "page_states.hpp"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "os/popup.hpp"
#include "scenario_handler.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/process.hpp"
#include "wired_shell.hpp"
#include "x_desk.hpp"
#include "x_input_shape.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace lumova::test {

namespace {

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(60);
constexpr std::chrono::seconds step_limit(15);
// Moving the page's clock plays every timer that falls due, each with the page's render: half a
// minute of a countdown is thirty renders, which a loaded machine may take well over a step's
// limit to draw.
constexpr std::chrono::seconds advance_limit(90);
constexpr std::chrono::milliseconds poll_interval(40);
constexpr const char* engine_name = "webkitgtk";
// How long a page must stay unchanged (no DOM change, no command called) to count as settled: a
// scripted reply, a lazy chunk or an event handler usually changes it well within this.
constexpr std::chrono::milliseconds quiet_span(150);
// Two drawn frames, or a quarter of a second where the page does not draw.
constexpr const char* two_frames_js =
    "await Promise.race([new Promise((ok) => requestAnimationFrame(() => "
    "requestAnimationFrame(ok))), new Promise((ok) => setTimeout(ok, 250))]);";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json read_json(const fs::path& path) { return json::parse(read_file(path), nullptr, false); }

// A text of a table in one language: a string is French; an object names its languages.
std::optional<json> in_language(const json& value, const std::string& lang) {
    if (value.is_string()) return lang == "fr" ? std::optional<json>(value) : std::nullopt;
    if (value.is_object() && value.contains(lang)) return value[lang];
    return std::nullopt;
}

// Playwright's key names, which the tables use, as xdotool's.
std::string xdotool_key(const std::string& key) {
    static const std::map<std::string, std::string> names = {
        {"Enter", "Return"},
        {"Escape", "Escape"},
        {"ArrowDown", "Down"},
        {"ArrowUp", "Up"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
        {"Backspace", "BackSpace"},
        {"Delete", "Delete"},
        {"Tab", "Tab"},
        {"Space", "space"},
        {" ", "space"},
        {"Home", "Home"},
        {"End", "End"},
        {"Control", "ctrl"},
        {"Shift", "shift"},
        {"Alt", "alt"},
        {"Meta", "super"},
    };
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto plus = key.find('+', start);
        std::string part = key.substr(start, plus == std::string::npos ? plus : plus - start);
        if (part.empty() && plus != std::string::npos) part = "plus";
        auto it = names.find(part);
        if (!out.empty()) out += '+';
        out += it != names.end() ? it->second : part;
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return out;
}

bool run_tool(std::vector<std::string> argv) {
    util::Command cmd;
    cmd.argv = std::move(argv);
    auto done = util::run_process(cmd, {}, std::chrono::seconds(20));
    return done && done->status == 0;
}

// Straight-alpha RGBA bytes of a PNG file, through cairo (which holds premultiplied pixels).
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<Pixels> read_png(const fs::path& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    Pixels p;
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const auto format = cairo_image_surface_get_format(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, data + y * stride + x * 4, 4);
            std::uint32_t a = format == CAIRO_FORMAT_ARGB32 ? v >> 24 : 255;
            auto un = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(
                    a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            auto* o = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
            o[0] = un((v >> 16) & 0xff);
            o[1] = un((v >> 8) & 0xff);
            o[2] = un(v & 0xff);
            o[3] = static_cast<std::uint8_t>(a);
        }
    }
    cairo_surface_destroy(s);
    return p;
}

}  // namespace

fs::path page_tests_dir() { return fs::path(LUMOVA_SOURCE_DIR) / "web" / "tests"; }

std::vector<fs::path> bar_state_tables() { return {page_tests_dir() / "bar-states.json"}; }

std::vector<fs::path> scenario_tables() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(page_tests_dir() / "scenarios", ec)) {
        if (e.path().extension() == ".json") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> table_languages(const fs::path& table) {
    std::vector<std::string> out;
    const json t = read_json(table);
    if (t.is_object())
        for (const auto& lang : t.value("languages", json::array({"fr"})))
            if (lang.is_string()) out.push_back(lang.get<std::string>());
    return out;
}

std::string webkit_version() {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

constexpr int overlay_scrollbar_columns = 12;

std::string compare_png(const fs::path& reference, const fs::path& capture, int skip_right) {
    auto ref = read_png(reference);
    if (!ref) return "no reference " + reference.string() + " (scripts/update-screenshots)";
    auto cap = read_png(capture);
    if (!cap) return "unreadable capture " + capture.string();
    if (ref->width != cap->width || ref->height != cap->height) {
        return "size " + std::to_string(cap->width) + " × " + std::to_string(cap->height) +
               ", reference " + std::to_string(ref->width) + " × " + std::to_string(ref->height);
    }
    std::size_t differing = 0;
    const auto width = static_cast<std::size_t>(ref->width);
    const std::size_t kept = width - std::min<std::size_t>(width, skip_right);
    for (std::size_t i = 0; i < ref->rgba.size(); i += 4) {
        if ((i / 4) % width >= kept) continue;
        for (int c = 0; c < 4; ++c) {
            if (std::abs(int(ref->rgba[i + c]) - int(cap->rgba[i + c])) > 32) {
                ++differing;
                break;
            }
        }
    }
    const std::size_t total = static_cast<std::size_t>(ref->width) * ref->height;
    if (differing * 10000 <= total * 5) return {};
    return std::to_string(differing) + " of " + std::to_string(total) + " pixels differ";
}

namespace {

struct Session {
    fs::path home;
    std::optional<shell::App> app;
    std::unique_ptr<ScenarioHandler> layer;
    // The movable clock (web/tests/lib/page-clock.js), in the pages of tables that move it.
    WebKitUserScript* clock = nullptr;
    std::set<std::string> clock_in;  // window labels whose pages get it
};

// The shell as the program starts it, in a private home, every command through the layer.
bool start_session(Session& s) {
    char tmpl[] = "/tmp/lumova-states-XXXXXX";
    s.home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache"}) fs::create_directories(s.home / dir);
    ::setenv("HOME", s.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (s.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (s.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (s.home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("TZ", "Europe/Paris", 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    // No desktop theme may change the pictures.
    ::setenv("GTK_THEME", "Adwaita", 1);

    // An X server and openbox of the run's own: another test's windows never take the focus
    // from the page the keys go to. Never torn down: the shell's display connection lives to the
    // process's end, and the children die with it.
    static Desk* desk = nullptr;
    if (!desk && util::find_in_path("Xvfb") && util::find_in_path("openbox")) desk = new Desk();
    const bool own_desk = desk && desk->ready;

    auto wiring = lib::default_wiring();
    s.layer = std::make_unique<ScenarioHandler>(wiring.dispatcher);
    auto built = test::build_wired_shell(wiring, lib::embedded_assets(), "page_states",
                                         "io.lumova.desktop.statestest", s.layer->handler());
    if (!built) {
        ADD_FAILURE() << built.error();
        return false;
    }
    s.app = *built;
    // The references are the see-through window of a composited desktop, which this X server is
    // not; the window without a compositor has tests of its own (bar window, bar end to end).
    shell::testing::fake_composited(*s.app, true);
    // Reduced motion: WebKitGTK answers prefers-reduced-motion from this setting.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    if (own_desk) pump_until([] { return x_window_manager_running(); }, step_limit);
    return true;
}

class WebKitTable {
public:
    WebKitTable(Session& s, json table, std::string lang, fs::path artefacts, bool compare,
                bool update)
        : s_(s),
          table_(std::move(table)),
          lang_(std::move(lang)),
          artefacts_(std::move(artefacts)),
          compare_(compare),
          update_(update) {
        label_ = table_.value("window", std::string("popup"));
        name_ = table_.value("name", std::string("table"));
        checks_ = read_file(page_tests_dir() / "lib" / "page-checks.js");
        auto leaves = read_json(fs::path(LUMOVA_BINARY_DIR) / "page-leaves" / (lang_ + ".json"));
        if (leaves.is_array()) {
            forbidden_ = leaves;
        } else if (lang_ != "fr") {
            std::printf("no French leaves for %s: the leftover check does not run\n",
                        lang_.c_str());
        }
    }

    WebKitWebView* view() const { return shell::testing::web_view(*s_.app, label_); }

    std::optional<json> js(const std::string& body) { return run_js(view(), body, step_limit); }

    bool poll(const std::string& body, std::chrono::milliseconds limit = step_limit) {
        return pump_until(
            [&] {
                auto v = js(body);
                if (v == json(true)) return true;
                pump_for(poll_interval);
                return false;
            },
            limit);
    }

    json script_for(const json& state) const {
        json script = table_.value("replies", json::object());
        const json own = state.value("replies", json::object());
        for (auto& [k, v] : own.items()) script[k] = v;
        script["app_language"] = {{"value", {{"language", lang_}, {"system", lang_}}}};
        return script;
    }

    // Loads the table's page in its language and plays its start steps.
    std::vector<std::string> open() {
        std::vector<std::string> problems;
        s_.layer->set_script(script_for(json::object()));
        shell::App& app = *s_.app;
        auto window = app.window(label_);
        if (label_ == "popup") {
            os::show_popup(app, os::PopupMode::Summon);
        } else {
            if (auto vp = table_.find("viewport"); vp != table_.end()) {
                window.set_size({vp->value("width", 880), vp->value("height", 680)});
            }
            window.show();
        }
        if (!pump_until([&] { return window.is_visible() == true; }, page_limit)) {
            problems.push_back("the window " + label_ + " is not shown");
            return problems;
        }
        // The page the shell loaded at its start speaks French; another language reloads it, and
        // so does the first load of a window that had no policy watch yet, and adding or taking
        // away the movable clock.
        const bool watch_added = watch_policy_violations(view());
        const auto states = table_.value("states", json::array());
        const bool clock_changed =
            use_clock(std::any_of(states.begin(), states.end(),
                                  [](const json& st) { return st.contains("advance_ms"); }));
        const bool reload = lang_ != "fr" || reloaded_before() || watch_added || clock_changed;
        if (reload) {
            s_.layer->clear_calls();
            webkit_web_view_reload(view());
        }
        reloads()[label_] = true;
        if (!poll(
                "return document.readyState === 'complete' && document.documentElement.lang === " +
                    json(lang_).dump() + ";",
                page_limit)) {
            problems.push_back("the page did not load in " + lang_);
            return problems;
        }
        // The bar listens for the core's events once it has mounted, which it tells with
        // popup_ready: an event sent before is lost.
        if (reload && label_ == "popup" &&
            !pump_until([&] { return !s_.layer->calls_of("popup_ready").empty(); }, page_limit)) {
            problems.push_back("the reloaded bar never sent popup_ready");
            return problems;
        }
        for (const auto& step : table_.value("start", json::array())) {
            if (auto p = play_step(step)) problems.push_back(*p);
        }
        settle();
        return problems;
    }

    // Puts the movable clock in this window's next pages, or takes it away; whether that changed.
    bool use_clock(bool on) {
        if (s_.clock_in.contains(label_) == on) return false;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view());
        if (!s_.clock) {
            const auto source = read_file(page_tests_dir() / "lib" / "page-clock.js");
            s_.clock = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                              nullptr);
        }
        if (on) {
            webkit_user_content_manager_add_script(content, s_.clock);
            s_.clock_in.insert(label_);
        } else {
            webkit_user_content_manager_remove_script(content, s_.clock);
            s_.clock_in.erase(label_);
        }
        return true;
    }

    // Moves the page's clock after a state's steps (a countdown's half minute, say).
    std::optional<std::string> advance_clock(const json& ms) {
        if (!ms.is_number() || ms.get<double>() < 0) return "advance_ms is not a duration";
        auto moved = run_js(view(),
                            "if (!window.__lumovaClock) return false; await "
                            "window.__lumovaClock.advance(" +
                                ms.dump() + "); " + two_frames_js + " return true;",
                            advance_limit);
        if (moved != json(true)) return "the page's clock did not move";
        return std::nullopt;
    }

    std::optional<std::string> play_step(const json& step) {
        auto limit = std::chrono::milliseconds(step.value("timeout", 15000));
        auto quoted = [](const json& v) { return v.dump(); };
        if (step.contains("emit")) {
            json payload = step.value("payload", json());
            if (auto own = step.find("payloadIn"); own != step.end() && own->contains(lang_))
                payload = (*own)[lang_];
            // Played once the page has handled it: a counting listener of the page's own
            // bridge, called after the page's listeners, then two frames for React to draw.
            const auto event = step["emit"].get<std::string>();
            // An event nobody listens to is dropped: before this runner's own counter listens
            // to it in this document, the page itself must.
            if (js("return !!window.__lumovaSeen && " + quoted(event) +
                   " in window.__lumovaSeen;") != json(true) &&
                !pump_until([&] { return shell::testing::listening(*s_.app, label_, event); },
                            limit))
                return "the page never listened for " + event;
            auto seen =
                js(watch_event_js(event) + "return window.__lumovaSeen[" + quoted(event) + "];");
            s_.app->emit_to(label_, event, payload);
            if (!seen || !poll("return (window.__lumovaSeen?.[" + quoted(event) + "] ?? 0) > " +
                                   seen->dump() + ";",
                               limit))
                return "the page never got " + event;
            js(two_frames_js);
        } else if (step.contains("keys")) {
            if (!focus_window()) return "the window did not take the focus";
            json keys = step["keys"].is_array() ? step["keys"] : json::array({step["keys"]});
            for (const auto& k : keys) {
                auto before = input_count("key");
                if (!run_tool(
                        {"xdotool", "key", "--clearmodifiers", xdotool_key(k.get<std::string>())}))
                    return "xdotool key " + k.get<std::string>() + " failed";
                if (!input_arrived("key", before, 1, limit))
                    return "the page never got the key " + k.get<std::string>();
            }
        } else if (step.contains("type")) {
            if (!focus_window()) return "the window did not take the focus";
            const auto in = step.find("typeIn");
            const auto text = in != step.end() && in->contains(lang_)
                                  ? (*in)[lang_].get<std::string>()
                                  : step["type"].get<std::string>();
            auto before = input_count("key");
            if (!run_tool({"xdotool", "type", "--clearmodifiers", "--delay", "15", text}))
                return "xdotool type failed";
            // One release at least per character typed.
            const auto chars = std::count_if(text.begin(), text.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            });
            if (!input_arrived("key", before, chars, limit))
                return "the page never got all of " + json(text).dump();
        } else if (step.contains("wait")) {
            if (!poll("const e = document.querySelector(" + quoted(step["wait"]) +
                          "); if (!e) return false; const r = e.getBoundingClientRect();"
                          " return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility "
                          "!== 'hidden';",
                      limit))
                return "no " + step["wait"].get<std::string>() + " shown";
        } else if (step.contains("gone")) {
            if (!poll("return !document.querySelector(" + quoted(step["gone"]) + ");", limit))
                return step["gone"].get<std::string>() + " still there";
        } else if (step.contains("waitText")) {
            if (auto text = in_language(step["waitText"], lang_)) {
                if (!poll("const s = " + quoted(*text) +
                              "; return document.body.innerText.includes(s) || [...document"
                              ".querySelectorAll('input, textarea')].some((e) => "
                              "e.value.includes(s));",
                          limit))
                    return "text " + text->dump() + " never shown";
            }
        } else if (step.contains("waitCall")) {
            auto command = step["waitCall"].get<std::string>();
            if (!pump_until([&] { return !s_.layer->calls_of(command).empty(); }, limit))
                return "no call " + command;
        } else if (step.contains("release")) {
            auto command = step["release"].get<std::string>();
            if (!pump_until([&] { return s_.layer->held(command) > 0; }, limit))
                return "no held " + command;
            s_.layer->release(command, step.value("answer", json{{"value", nullptr}}));
        } else if (step.contains("js")) {
            if (!js(step["js"].get<std::string>())) return "script failed: " + step["js"].dump();
        } else if (step.contains("click")) {
            // Scrolled into the window first, as a browser driver does: X input reaches only
            // what is on the screen.
            auto at =
                js("const e = document.querySelector(" + quoted(step["click"]) +
                   "); if (!e) return null; let r = e.getBoundingClientRect();"
                   " if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)"
                   " { e.scrollIntoView({ block: 'center', inline: 'nearest' }); " +
                   two_frames_js +
                   " r = e.getBoundingClientRect(); }"
                   " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
            auto origin = view_origin();
            if (!at || !at->is_array() || !origin)
                return "nothing to click at " + step["click"].dump();
            auto before = input_count("click");
            if (!run_tool({"xdotool", "mousemove",
                           std::to_string(origin->first + (*at)[0].get<int>()),
                           std::to_string(origin->second + (*at)[1].get<int>()), "click", "1"}))
                return "xdotool click failed";
            if (!input_arrived("click", before, 1, limit))
                return "the page never got the click on " + step["click"].get<std::string>();
        } else if (step.contains("clipboard")) {
            if (!s_.app->write_clipboard_text(step["clipboard"].get<std::string>()))
                return "the clipboard refused the text";
        } else if (step.contains("focus")) {
            js("document.querySelector(" + quoted(step["focus"]) + ")?.focus();");
        } else if (step.contains("pause")) {
            pump_for(std::chrono::milliseconds(step["pause"].get<int>()));
        } else {
            return "unknown step " + step.dump();
        }
        return std::nullopt;
    }

    // Collects, from the start of every document of the view, what the content policy refused
    // (a page that loads or runs anything outside its own origin). True when added now: the
    // document already shown has no watch until it is loaded again.
    static bool watch_policy_violations(WebKitWebView* view) {
        static std::set<WebKitWebView*> watched;
        if (!view || watched.contains(view)) return false;
        watched.insert(view);
        lumova::test::watch_policy_violations_from_start(view);
        return true;
    }

    // What the policy refused since the last look (emptied), and the reduced-motion rules.
    void check_policy_and_motion(std::vector<std::string>& problems) {
        auto refused = js("const v = window.__policyViolations; return v ? v.splice(0) : null;");
        if (!refused || !refused->is_array()) {
            problems.push_back("the content-policy watch is not in the page");
        } else {
            for (const auto& v : *refused) problems.push_back("content policy refused " + v.dump());
        }
        auto motion = js(checks_ + "\nreturn motionCheck();");
        if (!motion || !motion->is_array()) {
            problems.push_back("the motion checks did not run");
        } else {
            for (const auto& p : *motion) problems.push_back(p.get<std::string>());
        }
    }

    // Waits (at most `limit`) until the page stops changing: no DOM change for quiet_span and no
    // command called meanwhile. Not a failure when it never does (a running meter, say).
    void settle(std::chrono::milliseconds limit = step_limit) {
        const auto quiet = std::to_string(quiet_span.count());
        const std::string body =
            "const limit = " + std::to_string(limit.count()) +
            "; const start = Date.now(); let last = Date.now();"
            " const seen = new MutationObserver(() => { last = Date.now(); });"
            " seen.observe(document, { subtree: true, childList: true, attributes: true,"
            " characterData: true });"
            " await new Promise((ok) => { const tick = () => {"
            " const t = Date.now(); if (t - last >= " +
            quiet +
            " || t - start > limit) ok(); else requestAnimationFrame(tick); };"
            " requestAnimationFrame(tick); });"
            " seen.disconnect(); return true;";
        const auto end = std::chrono::steady_clock::now() + limit;
        for (int round = 0; round < 20 && std::chrono::steady_clock::now() < end; ++round) {
            const auto before = s_.layer->calls().size();
            js(body);
            if (s_.layer->calls().size() == before) return;
        }
    }

    // Counts, once per document, the key and button releases the page gets (before its own
    // handlers see them): xdotool returns once X has the input, not once the page handled it.
    std::optional<long> input_count(const std::string& kind) {
        auto n =
            js("if (!window.__lumovaInput) { const c = { key: 0, click: 0 };"
               " addEventListener('keyup', () => c.key++, true);"
               // Not mouseup: a page that cancels pointerdown gets no mouse events at all.
               " addEventListener('pointerup', () => c.click++, true);"
               " window.__lumovaInput = c; }"
               " return window.__lumovaInput[" +
               json(kind).dump() + "];");
        if (!n || !n->is_number()) return std::nullopt;
        return n->get<long>();
    }

    // Whether `count` more releases of `kind` came within `limit`, then two drawn frames.
    bool input_arrived(const std::string& kind, std::optional<long> before, long count,
                       std::chrono::milliseconds limit) {
        if (!before) return false;
        if (!poll("return (window.__lumovaInput?.[" + json(kind).dump() +
                      "] ?? 0) >= " + std::to_string(*before + count) + ";",
                  limit))
            return false;
        js(two_frames_js);
        return true;
    }

    // Where the page's top left corner is on the screen: a decorated window's position is its
    // frame's, above the title bar.
    std::optional<std::pair<int, int>> view_origin() {
        GtkWidget* widget = GTK_WIDGET(view());
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        GdkWindow* gw = gtk_widget_get_window(top);
        int x = 0, y = 0, rx = 0, ry = 0;
        if (!gw || !gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y))
            return std::nullopt;
        gdk_window_get_origin(gw, &rx, &ry);
        return std::pair{rx + x, ry + y};
    }

    // Installs (once per document and event) a listener counting the event's arrivals.
    static std::string watch_event_js(const std::string& event) {
        const std::string e = json(event).dump();
        return "window.__lumovaSeen = window.__lumovaSeen || {};"
               " if (!(" +
               e + " in window.__lumovaSeen)) { window.__lumovaSeen[" + e +
               "] = 0;"
               " await window.__LUMOVA__.listen(" +
               e + ", () => window.__lumovaSeen[" + e + "]++); }";
    }

    bool focus_window() {
        auto window = s_.app->window(label_);
        if (window.has_focus() == true) return true;
        window.focus();
        window.focus_view();
        return pump_until([&] { return window.has_focus() == true; }, step_limit);
    }

    std::vector<std::string> play(const json& state) {
        std::vector<std::string> problems;
        auto script = script_for(state);
        s_.layer->set_script(script);
        // The shell reads the clipboard itself (not through the command layer): a scripted text
        // goes on the real CLIPBOARD selection, owned by this process; a scripted null empties it.
        if (auto c = script.find("plugin:clipboard-manager|read_text");
            c != script.end() && c->is_object() && c->contains("value")) {
            const json& v = (*c)["value"];
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                   v.is_string() ? v.get<std::string>().c_str() : "", -1);
        }
        // The calls counted are the state's own: what the previous state's page still did (an
        // exit its timer began, say) until the reset showed a new bar is not.
        const auto first_problem = [&](const json& steps) -> std::optional<std::string> {
            for (const auto& step : steps)
                if (auto p = play_step(step)) return p;
            return std::nullopt;
        };
        auto failed = first_problem(table_.value("reset", json::array()));
        if (!failed) {
            s_.layer->clear_calls();
            failed = first_problem(state.value("steps", json::array()));
        }
        if (failed) {
            problems.push_back(*failed);
            return problems;
        }
        if (auto ms = state.find("advance_ms"); ms != state.end()) {
            if (auto p = advance_clock(*ms)) {
                problems.push_back(*p);
                return problems;
            }
        }
        settle();
        // What the state expects to see is waited for (its replies may still be on their way);
        // what is still missing after step_limit is reported below.
        if (wait_for_expected(state)) settle();
        js(checks_ + "\nreturn await freezePage();");
        auto calls = s_.layer->calls();
        for (const auto& c : calls) {
            if (c.command == "resize_bar" && c.args.is_object() && c.args.contains("height"))
                last_height_ = c.args["height"].get<double>();
        }
        json options = {{"forbidden", forbidden_},
                        {"ignore", table_.value("ignore", json::array())},
                        {"truncates", table_.value("truncates", json::array())}};
        bool wants_card = table_.contains("card") && state.value("card", true);
        if (wants_card) {
            json card = table_["card"];
            card["height"] = last_height_ ? json(std::ceil(*last_height_ - 0.01)) : json();
            options["card"] = card;
        }
        auto result = js(checks_ + "\nreturn layoutCheck(" + options.dump() + ");");
        if (!result || !result->is_object()) {
            problems.push_back("the layout checks did not run");
        } else {
            for (const auto& p : (*result)["problems"]) problems.push_back(p.get<std::string>());
            if (wants_card && (*result)["card"].is_object() && label_ == "popup" && last_height_)
                check_input_region((*result)["card"], problems);
        }
        check_expectations(state, calls, problems);
        check_policy_and_motion(problems);
        if (state.value("shot", true)) shoot(state, problems);
        // A fault of the page already reported and not yet mended: named exactly in the state's
        // `known`, logged on each run instead of failing it.
        json known = state.value("known", json::object()).value(lang_, json::array());
        std::erase_if(problems, [&](const std::string& p) {
            if (std::find(known.begin(), known.end(), json(p)) == known.end()) return false;
            std::printf("known fault, %s in %s: %s\n", state.value("name", std::string()).c_str(),
                        lang_.c_str(), p.c_str());
            return true;
        });
        return problems;
    }

    // Whether anything had to be waited for.
    bool wait_for_expected(const json& state) {
        const json expect = state.value("expect", json::object());
        json texts = json::array();
        if (auto want = expect.find("texts"); want != expect.end())
            if (auto list = in_language(*want, lang_)) texts = *list;
        const json shown = expect.value("shown", json::array());
        if (texts.empty() && shown.empty()) return false;
        const std::string body =
            "const texts = " + texts.dump() + "; const shown = " + shown.dump() +
            "; const all = [document.body.innerText, ...[...document.querySelectorAll("
            "'[aria-label], [title], [placeholder]')].flatMap((e) => ['aria-label', 'title',"
            " 'placeholder'].map((a) => e.getAttribute(a) ?? '')), ...[...document"
            ".querySelectorAll('input, textarea')].map((e) => e.value)].join('\\n');"
            " return texts.every((t) => all.includes(t)) && shown.every((s) =>"
            " !!document.querySelector(s));";
        if (js(body) == json(true)) return false;
        poll(body);
        return true;
    }

    void check_input_region(const json& card, std::vector<std::string>& problems) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view()));
        GdkWindow* gw = gtk_widget_get_window(top);
        if (!gw) return;
        // The core sets it after the page's report: give it the time to arrive.
        auto want = [&](const XRect& r) {
            return std::abs(r.x - card["x"].get<double>()) <= 1 &&
                   std::abs(r.y - card["y"].get<double>()) <= 1 &&
                   std::abs(r.width - card["width"].get<double>()) <= 1 &&
                   std::abs(r.height - card["height"].get<double>()) <= 1;
        };
        std::vector<XRect> shape;
        bool same = pump_until(
            [&] {
                shape = x_input_shape(gw);
                return shape.size() == 1 && want(shape[0]);
            },
            std::chrono::seconds(5));
        if (!same) {
            std::string got;
            for (const auto& r : shape)
                got += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                       std::to_string(r.width) + "×" + std::to_string(r.height);
            problems.push_back("input region" + got + " is not the card " + card.dump());
        }
    }

    void check_expectations(const json& state, const std::vector<RecordedCall>& calls,
                            std::vector<std::string>& problems) {
        json expect = state.value("expect", json::object());
        auto shown = js(
            "const out = [document.body.innerText];"
            " for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]'))"
            "  for (const a of ['aria-label', 'title', 'placeholder']) if (el.getAttribute(a)) "
            "out.push(el.getAttribute(a));"
            " for (const el of document.querySelectorAll('input, textarea')) out.push(el.value);"
            " return out.join('\\n');");
        std::string texts = shown && shown->is_string() ? shown->get<std::string>() : "";
        if (auto want = expect.find("texts"); want != expect.end()) {
            if (auto list = in_language(*want, lang_)) {
                for (const auto& t : *list) {
                    if (texts.find(t.get<std::string>()) == std::string::npos)
                        problems.push_back("text \"" + t.get<std::string>() + "\" not shown");
                }
            }
        }
        for (const auto& sel : expect.value("shown", json::array())) {
            if (js("return !!document.querySelector(" + sel.dump() + ");") != json(true))
                problems.push_back(sel.get<std::string>() + " not shown");
        }
        for (const auto& sel : expect.value("absent", json::array())) {
            if (js("return !!document.querySelector(" + sel.dump() + ");") != json(false))
                problems.push_back(sel.get<std::string>() + " still shown");
        }
        if (expect.contains("focus")) {
            if (js("return document.activeElement?.matches(" + expect["focus"].dump() +
                   ") ?? false;") != json(true))
                problems.push_back("focus not in " + expect["focus"].get<std::string>());
        }
        if (auto want = expect.find("clipboard"); want != expect.end()) {
            std::optional<std::string> held;
            pump_until(
                [&] {
                    held = s_.app->read_clipboard_text();
                    return held == want->get<std::string>();
                },
                std::chrono::seconds(5));
            if (held != want->get<std::string>())
                problems.push_back("clipboard holds " + json(held.value_or("")).dump() + ", not " +
                                   want->dump());
        }
        std::size_t from = 0;
        for (const auto& want : expect.value("calls", json::array())) {
            auto command = want["command"].get<std::string>();
            auto it =
                std::find_if(calls.begin() + std::min(from, calls.size()), calls.end(),
                             [&](const RecordedCall& c) {
                                 return c.command == command && (!want.contains("args") ||
                                                                 holds(json(c.args), want["args"]));
                             });
            if (it == calls.end()) {
                problems.push_back("no call " + command +
                                   (want.contains("args") ? " " + want["args"].dump() : ""));
            } else {
                from = static_cast<std::size_t>(it - calls.begin()) + 1;
            }
            if (want.contains("times")) {
                auto n = std::count_if(calls.begin(), calls.end(),
                                       [&](const RecordedCall& c) { return c.command == command; });
                if (n != want["times"].get<long>())
                    problems.push_back(command + " called " + std::to_string(n) + " times, not " +
                                       want["times"].dump());
            }
        }
        for (const auto& command : expect.value("notCalled", json::array())) {
            for (const auto& c : calls) {
                if (c.command == command.get<std::string>()) {
                    problems.push_back(c.command + " called");
                    break;
                }
            }
        }
    }

    // Whether `value` holds every key of `want` with an equal value.
    static bool holds(const json& value, const json& want) {
        if (!want.is_object() && !want.is_array()) return value == want;
        if (want.is_array()) {
            if (!value.is_array() || value.size() != want.size()) return false;
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!holds(value[i], want[i])) return false;
            return true;
        }
        if (!value.is_object()) return false;
        for (auto& [k, w] : want.items()) {
            if (!value.contains(k) || !holds(value[k], w)) return false;
        }
        return true;
    }

    void shoot(const json& state, std::vector<std::string>& problems) {
        const std::string name = name_ + "-" + state.value("name", std::string("state")) + ".png";
        fs::path dir = artefacts_ / engine_name / lang_;
        fs::create_directories(dir);
        fs::path capture = dir / name;
        if (auto shot = shell::testing::snapshot_png(*s_.app, label_, capture); !shot) {
            problems.push_back("capture: " + shot.error());
            return;
        }
        fs::path reference = page_tests_dir() / "screenshots" / engine_name / lang_ / name;
        if (update_) {
            fs::create_directories(reference.parent_path());
            fs::copy_file(capture, reference, fs::copy_options::overwrite_existing);
            return;
        }
        if (!compare_) return;
        // The main window's page scrolls: its overlay scrollbar shows after each change and
        // fades a moment later, whenever the machine gets to it.
        const int skip_right = label_ == "main" ? overlay_scrollbar_columns : 0;
        if (auto diff = compare_png(reference, capture, skip_right); !diff.empty()) {
            problems.push_back(name + ": " + diff);
        }
    }

private:
    static std::map<std::string, bool>& reloads() {
        static std::map<std::string, bool> loaded;
        return loaded;
    }
    bool reloaded_before() const { return reloads().contains(label_); }

    Session& s_;
    json table_;
    std::string lang_;
    fs::path artefacts_;
    bool compare_, update_;
    std::string label_, name_, checks_;
    json forbidden_ = json::array();
    std::optional<double> last_height_;
};

}  // namespace

void play_state_tables(const StateTablesRun& run) {
    // One shell per process: a program playing its tables in several tests (so that CTest can run
    // them side by side) starts it once when they run together.
    static Session* shared = nullptr;
    if (!shared) {
        auto* started = new Session;
        if (!start_session(*started)) {
            delete started;
            return;
        }
        shared = started;
    }
    Session& s = *shared;
    const bool update = [] {
        const char* v = std::getenv("LUMOVA_UPDATE_SCREENSHOTS");
        return v && std::string(v) == "1";
    }();
    const fs::path versions_path = page_tests_dir() / "screenshots" / "versions.json";
    json versions = read_json(versions_path);
    if (!versions.is_object()) versions = json::object();
    const std::string version = webkit_version();
    bool compare = false;
    if (update) {
        versions[engine_name] = version;
        fs::create_directories(versions_path.parent_path());
        std::ofstream(versions_path) << versions.dump(2) << "\n";
    } else if (versions.value(engine_name, std::string()) == version) {
        compare = true;
    } else {
        std::printf("webkitgtk %s is not the references' (%s): layout checks only\n",
                    version.c_str(), versions.value(engine_name, std::string("none")).c_str());
    }
    std::fflush(stdout);
    for (const auto& file : run.tables) {
        json table = read_json(file);
        if (!table.is_object()) {
            ADD_FAILURE() << file << " is not a table";
            continue;
        }
        if (!table.contains("name")) table["name"] = file.stem().string();
        s.layer->set_scripted_only(run.scripted_only || table.value("scripted", false));
        // A table none of whose states this run plays is not even loaded.
        const auto states = table.value("states", json::array());
        const auto wanted = [&](const json& state) {
            const std::string name =
                table["name"].get<std::string>() + "-" + state.value("name", std::string());
            if (!run.only.empty() && name.find(run.only) == std::string::npos) return false;
            auto engines = state.find("engines");
            return engines == state.end() ||
                   std::find(engines->begin(), engines->end(), json(engine_name)) != engines->end();
        };
        if (std::none_of(states.begin(), states.end(), wanted)) continue;
        for (const auto& lang : table.value("languages", json::array({"fr"}))) {
            if (!run.languages.empty() && std::find(run.languages.begin(), run.languages.end(),
                                                    lang.get<std::string>()) == run.languages.end())
                continue;
            WebKitTable t(s, table, lang.get<std::string>(), run.artefacts, compare, update);
            const std::string where =
                table["name"].get<std::string>() + " in " + lang.get<std::string>();
            auto opened = t.open();
            for (const auto& p : opened) ADD_FAILURE() << where << ": " << p;
            if (!opened.empty()) continue;
            for (const auto& state : states) {
                if (!wanted(state)) continue;
                // A table may play most states in a few of its languages and capture only in
                // some.
                const json langs = state.value(
                    "languages", table.value("stateLanguages", table.value("languages", json())));
                if (langs.is_array() && std::find(langs.begin(), langs.end(), lang) == langs.end())
                    continue;
                json played = state;
                if (auto shots = table.find("shotLanguages");
                    shots != table.end() &&
                    std::find(shots->begin(), shots->end(), lang) == shots->end())
                    played["shot"] = false;
                auto problems = t.play(played);
                for (const auto& p : problems)
                    ADD_FAILURE() << where << ", " << state.value("name", std::string()) << ": "
                                  << p;
                std::printf("%s %s: %s\n", where.c_str(),
                            state.value("name", std::string()).c_str(),
                            problems.empty() ? "ok" : "FAILED");
                std::fflush(stdout);
            }
        }
    }
    s.layer->set_script(json::object());
    pump_for(std::chrono::milliseconds(300));
}

}  // namespace lumova::test
