// The floating bar end to end, nothing scripted: the real shell and core under a real window
// manager (openbox), keys typed by the X server's test extension (xdotool), the X clipboard
// read and written by xclip, the cloud stand-in over loopback, files dropped through the GTK
// drag handlers, and the bar's local storage across a real restart of the program.
//
// Each test runs in a process of its own, so the environment it sets before the shell starts is
// the one the core and WebKit see.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "os/popup.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/process.hpp"
#include "util/runtime.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/harness/x_desk.hpp"

// Last: their macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

using lumova::test::pump_for;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace util = lumova::util;

namespace {

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);
// How long the X server and the window manager get to settle a focus or a shape.
constexpr std::chrono::seconds x_limit(20);
constexpr const char* token = "jeton-de-bout-en-bout";
// Set by the restart test for the child that runs the correction in the same home.
constexpr const char* home_variable = "LUMOVA_E2E_HOME";

template <class F>
auto off_gui(F fn) {
    auto future = std::async(std::launch::async, fn);
    pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, page_limit);
    return future.get();
}

// A program run to its end while the GUI loop turns: the X clipboard is served from this very
// process, so xclip's read waits for our answer.
util::ProcessOutput run_pumping(std::vector<std::string> argv, std::string input = {}) {
    util::Command c;
    c.argv = std::move(argv);
    auto out = off_gui([&] { return util::run_process(c, input, 20s); });
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : util::ProcessOutput{};
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto out = run_pumping(std::move(args));
    EXPECT_EQ(out.status, 0) << out.err;
}

// A connection of the test's own: it looks at the server before GTK opens one.
Display* xdisplay() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

bool window_manager_running() {
    Display* d = xdisplay();
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(
                     d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0,
                     1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
                 n > 0;
    if (data) XFree(data);
    return found;
}

// An X server and openbox of this test's own: openbox gives the focus as a desktop does, and no
// other test's windows or keys reach the bar. Never torn down: the shell's display connection
// lives to the process's end, and the children die with it.
void start_window_manager() {
    static lumova::test::Desk* desk = nullptr;
    if (desk) return;
    desk = new lumova::test::Desk();
    ASSERT_TRUE(desk->ready) << "no X server and window manager of the test's own";
    ASSERT_TRUE(pump_until(window_manager_running, x_limit)) << "openbox did not start";
}

struct Bar {
    fs::path home;
    bool keep_home = false;
    std::optional<lumova::shell::App> app;
    std::string skip;

    ~Bar() {
        std::error_code ec;
        if (!keep_home && !home.empty()) fs::remove_all(home, ec);
    }
    WebKitWebView* view() const { return lumova::shell::testing::web_view(*app, "popup"); }
    GtkWidget* window() const { return gtk_widget_get_toplevel(GTK_WIDGET(view())); }
    Window xid() const {
        GdkWindow* w = gtk_widget_get_window(window());
        return w ? gdk_x11_window_get_xid(w) : 0;
    }
};

struct Start {
    std::vector<std::pair<std::string, std::string>> env;
    bool onboarded = true;
    bool remote = false;
    // A home to use and keep (for a later start); a fresh one otherwise.
    std::optional<fs::path> home;
};

void start(Bar& b, const Start& s) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        b.skip = "pages built without npm (stand-in page)";
        return;
    }
    for (const char* p : {"Xvfb", "openbox", "xdotool", "xclip", "xprop"}) {
        if (!util::find_in_path(p)) {
            b.skip = std::string(p) + " is not installed (scripts/install-deps)";
            return;
        }
    }
    if (s.home) {
        b.home = *s.home;
        b.keep_home = true;
    } else if (const char* kept = std::getenv(home_variable); kept && *kept) {
        b.home = kept;
        b.keep_home = true;
    } else {
        char tmpl[] = "/tmp/lumova-bar-e2e-XXXXXX";
        b.home = ::mkdtemp(tmpl);
    }
    for (const char* dir : {"config", "data", "cache"}) fs::create_directories(b.home / dir);
    ::setenv("HOME", b.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (b.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (b.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (b.home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LUMOVA_API_TOKEN", "LUMOVA_API_URL"})
        ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("TZ", "Europe/Paris", 1);
    for (const auto& [name, value] : s.env) ::setenv(name.c_str(), value.c_str(), 1);
    auto saved = lumova::settings::update_settings([&](lumova::settings::Settings& st) {
        st.onboarded = s.onboarded;
        if (s.remote) st.engine_mode = lumova::settings::EngineMode::Remote;
    });
    ASSERT_TRUE(saved) << saved.error();
    start_window_manager();

    auto wiring = lumova::lib::default_wiring();
    auto built = lumova::test::build_wired_shell(wiring, assets, "bar_e2e_gui_test",
                                                 "io.lumova.desktop.bare2etest");
    ASSERT_TRUE(built) << built.error();
    b.app = *built;
    // The bar's page is loaded (it tells the core it is ready only once shown and painting).
    ASSERT_TRUE(pump_until(
        [&] {
            return run_js(b.view(), "return document.documentElement.classList.contains('popup');",
                          5s) == json(true);
        },
        page_limit))
        << "the bar's page did not load";
}

bool wait_js(WebKitWebView* view, const std::string& test,
             std::chrono::milliseconds limit = page_limit) {
    if (pump_until([&] { return run_js(view, test) == json(true); }, limit)) return true;
    auto page =
        run_js(view, "return document.body ? document.body.textContent.slice(0, 800) : '';");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
    return false;
}

std::string q(const std::string& text) { return json(text).dump(); }

std::optional<std::string> text_of(WebKitWebView* view, const std::string& selector) {
    auto v = run_js(view, "const e = document.querySelector(" + q(selector) +
                              "); return e ? e.textContent : null;");
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Shows the bar as a summon does and hands it the captured text.
// Again until the page shows `shown`: an event sent before the page listens is lost, as at a
// real start.
void summon(Bar& b, std::optional<std::string> text, const std::string& shown) {
    off_gui([&] { lumova::os::show_popup(*b.app, lumova::os::PopupMode::Summon); });
    lumova::os::SummonPayload payload;
    payload.text = std::move(text);
    ASSERT_TRUE(pump_until(
        [&] {
            EXPECT_FALSE(lumova::os::emit_summon(*b.app, payload));
            return pump_until([&] { return run_js(b.view(), shown, 5s) == json(true); }, 3s);
        },
        page_limit))
        << "the bar never showed the summon";
}

// The window the X server gives the keys to is the bar's, and the page's focus is in its input.
bool input_has_focus(const Bar& b) {
    return run_js(b.view(),
                  "return document.activeElement === "
                  "document.querySelector('[data-testid=bar-input]');") == json(true);
}

Window x_focus() {
    Display* d = xdisplay();
    XSync(d, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // GTK gives the focus to a child of its frame window (or openbox to the frame): walk up to the
    // client window by comparing with ours.
    return focus;
}

bool x_focus_is_bar(const Bar& b) {
    Window focus = x_focus();
    Display* d = xdisplay();
    for (int i = 0; i < 8 && focus && focus != PointerRoot; ++i) {
        if (focus == b.xid()) return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// The bar window's input shape as the X server holds it.
std::vector<Rect> input_shape(const Bar& b) {
    Display* d = xdisplay();
    XSync(d, False);
    int count = 0, ordering = 0;
    if (!b.xid()) return {};
    XRectangle* r = XShapeGetRectangles(d, b.xid(), ShapeInput, &count, &ordering);
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    if (r) XFree(r);
    return out;
}

constexpr const char* bar_card = "[data-testid=bar]";

// The card's box in the page, whole pixels outwards (the core rounds its height up).
std::optional<Rect> card_box(const Bar& b, const std::string& selector = bar_card) {
    auto v =
        run_js(b.view(), "const e = document.querySelector(" + q(selector) +
                             "); if (!e) return null;"
                             " const r = e.getBoundingClientRect(); return [Math.round(r.left),"
                             " Math.round(r.top), Math.ceil(r.width), Math.ceil(r.height)];");
    if (!v || !v->is_array() || v->size() != 4) return std::nullopt;
    return Rect{(*v)[0].get<int>(), (*v)[1].get<int>(), (*v)[2].get<int>(), (*v)[3].get<int>()};
}

// Waits until the only input region of the window is the card (the page reports its height
// once per frame); prints both when they never meet.
void expect_card_is_input_region(const Bar& b, const std::string& selector = bar_card) {
    std::optional<Rect> card;
    std::vector<Rect> shape;
    bool same = pump_until(
        [&] {
            card = card_box(b, selector);
            shape = input_shape(b);
            return card && shape.size() == 1 && shape[0] == *card;
        },
        x_limit);
    EXPECT_TRUE(same) << "card " << (card ? (std::ostringstream() << *card).str() : "none")
                      << ", input shape of " << shape.size() << " rectangle(s)"
                      << (shape.empty() ? "" : (std::ostringstream() << ": " << shape[0]).str());
}

// This X server runs no compositing manager: the window is the card alone, opaque, the page
// without its frame's margin (it learnt that from the core's event).
void expect_window_is_card(const Bar& b, const std::string& selector = bar_card) {
    std::optional<Rect> card;
    Rect window{};
    bool same = pump_until(
        [&] {
            card = card_box(b, selector);
            XWindowAttributes a{};
            if (!b.xid() || !XGetWindowAttributes(xdisplay(), b.xid(), &a)) return false;
            window = {0, 0, a.width, a.height};
            return card && *card == window;
        },
        x_limit);
    EXPECT_TRUE(same) << "card " << (card ? (std::ostringstream() << *card).str() : "none")
                      << ", window " << window;
    GdkRGBA background{};
    webkit_web_view_get_background_color(b.view(), &background);
    EXPECT_EQ(background.alpha, 1);
}

// The row of the skill list whose label is `label`, counted from 1 as the digit keys count.
std::optional<int> skill_row(const Bar& b, const std::string& label) {
    auto v = run_js(b.view(),
                    "const rows = [...document.querySelectorAll('[data-testid=skill-list]"
                    " [role=option]')]; const i = rows.findIndex(r => r.textContent.includes(" +
                        q(label) + ")); return i < 0 ? null : i + 1;");
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<int>();
}

// A small real PDF with one line of text, drawn by cairo.
void write_pdf(const fs::path& path, const std::string& text) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 12");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 72, 72);
    pango_cairo_show_layout(cr, layout);
    cairo_show_page(cr);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Drops files on the bar the way GTK hands a drop over: a real text/uri-list selection read back
// from a private selection of this process.
void drop_files(Bar& b, const std::vector<fs::path>& files, int x, int y) {
    static std::vector<std::string> uris;
    uris.clear();
    for (const auto& f : files) {
        gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr);
        uris.emplace_back(uri);
        g_free(uri);
    }
    GtkClipboard* selection = gtk_clipboard_get(gdk_atom_intern_static_string("LUMOVA_E2E_DROP"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        selection, &target, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            std::vector<gchar*> list;
            for (auto& u : uris) list.push_back(u.data());
            list.push_back(nullptr);
            gtk_selection_data_set_uris(data, list.data());
        },
        nullptr, nullptr));
    struct Drive {
        Bar* bar;
        int x, y;
        bool done = false;
    } drive{&b, x, y};
    gtk_clipboard_request_contents(
        selection, gdk_atom_intern_static_string("text/uri-list"),
        [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
            auto* d = static_cast<Drive*>(p);
            namespace t = lumova::shell::testing;
            t::drag_motion(*d->bar->app, "popup", d->x, d->y);
            t::drag_motion(*d->bar->app, "popup", d->x + 4, d->y + 2);
            t::drag_leave(*d->bar->app, "popup");  // GTK's leave before every drop
            t::drag_drop(*d->bar->app, "popup", d->x + 4, d->y + 2, data);
            d->done = true;
        },
        &drive);
    ASSERT_TRUE(pump_until([&] { return drive.done; }, x_limit));
}

// Any file of the bar's local storage under the data folder, written and not empty.
bool local_storage_written(const fs::path& data) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        auto name = it->path().string();
        if (name.find("ocal") != std::string::npos && name.find("torage") != std::string::npos &&
            it->is_regular_file(ec) && it->file_size(ec) > 0)
            return true;
    }
    return false;
}

constexpr const char* captured = "Je vous remerci pour vote retour.";
constexpr const char* corrected = "Je vous remercie pour votre retour.";

}  // namespace

// A captured text corrected against the cloud: real keys pick the skill, the word diff shows,
// Ctrl+C puts the correction on the X clipboard; the input keeps the focus throughout and the
// card is the window's only input region.
TEST(BarEndToEnd, ACorrectionFromTheCloudCopiedWithRealKeys) {
    lumova::fakes::FakeCloud cloud;
    cloud.set("chat.auth", token);
    cloud.set("chat.deltas", json::array({"Je vous ", "remercie pour ", "votre retour."}).dump());
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}, {"LUMOVA_API_TOKEN", token}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.view();
    summon(b, captured,
           "return document.querySelector('[data-testid=chip]')?.textContent === '6 mots';");
    ASSERT_TRUE(pump_until([&] { return x_focus_is_bar(b); }, x_limit))
        << "the bar does not hold the X focus";
    ASSERT_TRUE(wait_js(view, "return document.activeElement?.dataset.testid === 'bar-input';"));
    expect_card_is_input_region(b);
    expect_window_is_card(b);

    // Typed letters filter the list and land in the input; erased, the digits pick rows again.
    xdotool({"type", "--delay", "40", "corr"});
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=bar-input]').value"
                        " === 'corr';"))
        << run_js(view, "return document.querySelector('[data-testid=bar-input]')?.value ?? null;")
               .value_or(nullptr)
               .dump();
    EXPECT_TRUE(input_has_focus(b));
    xdotool({"key", "--delay", "40", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=bar-input]').value"
                        " === '';"));
    std::optional<int> row;
    ASSERT_TRUE(pump_until([&] { return (row = skill_row(b, "Corriger")).has_value(); }, x_limit));
    ASSERT_LE(*row, 9);
    xdotool({"key", std::to_string(*row)});

    // The correction streams in and shows as a word diff against the captured text.
    ASSERT_TRUE(wait_js(view,
                        "return !!document.querySelector('[data-testid=result-diff]') &&"
                        " !document.querySelector('[data-testid=result-view] .curseur');"));
    EXPECT_EQ(cloud.count("/v1/chat/completions"), 1u);
    const auto requests = cloud.requests();
    for (const auto& r : requests)
        if (r.path == "/v1/chat/completions") {
            EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + token);
            EXPECT_NE(r.body.find("remerci pour vote"), std::string::npos) << r.body;
        }
    auto pieces = run_js(view,
                         "const d = document.querySelector('[data-testid=result-diff]');"
                         " const changed = [...d.querySelectorAll('[title]')]"
                         ".map(e => [e.textContent.trim(), e.title]);"
                         " const walk = document.createTreeWalker(d, NodeFilter.SHOW_TEXT);"
                         " let shown = ''; for (let n; (n = walk.nextNode());)"
                         " if (!n.parentElement.closest('.line-through')) shown += n.data;"
                         " return {changed, shown};");
    ASSERT_TRUE(pieces);
    EXPECT_EQ((*pieces)["shown"], corrected);
    // Each replaced word shows with the captured one it replaces.
    EXPECT_EQ((*pieces)["changed"], json::parse(R"([["remercie", "Avant : remerci"],
                                                    ["votre", "Avant : vote"]])"));
    EXPECT_TRUE(input_has_focus(b));
    EXPECT_TRUE(x_focus_is_bar(b));
    // The card grew with the answer: the input region follows it, also when the page's ready
    // report came after its size reports (a late replay of the start's show once kept the
    // first card's 600x82 here).
    expect_card_is_input_region(b);
    expect_window_is_card(b);

    // Ctrl+C as the X server delivers it: the correction is on the clipboard.
    xdotool({"key", "ctrl+c"});
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=footer-status]')"
                        "?.textContent === 'Copié.';"));
    auto clip = run_pumping({"xclip", "-o", "-selection", "clipboard"});
    EXPECT_EQ(clip.status, 0) << clip.err;
    EXPECT_EQ(clip.out, corrected);
    EXPECT_TRUE(input_has_focus(b));
    EXPECT_TRUE(x_focus_is_bar(b));

    // The use of the skill is remembered in the bar's own storage.
    auto habits = run_js(view, "return localStorage.getItem('lumova.habits');");
    ASSERT_TRUE(habits && habits->is_string()) << (habits ? habits->dump() : "");
    EXPECT_NE(habits->get<std::string>().find("corriger"), std::string::npos) << *habits;
    if (b.keep_home) {
        // A later start reads this home: let the storage reach the disk first.
        EXPECT_TRUE(pump_until([&] { return local_storage_written(b.home / "data"); }, 30s));
        pump_for(2s);
    }
}

// The habit written by a real correction in one run of the program is read back by the next
// run in the same home.
TEST(BarEndToEnd, AHabitSurvivesARestartOfTheProgram) {
    if (!util::find_in_path("openbox")) GTEST_SKIP() << "openbox is not installed";
    char tmpl[] = "/tmp/lumova-bar-restart-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    {
        util::Command first;
        first.argv = {fs::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=BarEndToEnd.ACorrectionFromTheCloudCopiedWithRealKeys"};
        auto env = util::current_environment();
        env[home_variable] = home.string();
        first.env = env;
        first.stdout_mode = util::Stdio::Pipe;
        first.kill_with_parent = true;
        auto out = util::run_process(first, {}, 240s);
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->status, 0) << out->out;
        if (out->out.find("[  SKIPPED ]") != std::string::npos) {
            std::error_code ec;
            fs::remove_all(home, ec);
            GTEST_SKIP() << "the first run was skipped";
        }
    }
    Bar b;
    start(b, {.home = home});
    b.keep_home = false;  // this run is the last one
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto habits = run_js(b.view(), "return localStorage.getItem('lumova.habits');");
    ASSERT_TRUE(habits && habits->is_string()) << (habits ? habits->dump() : "");
    auto parsed = json::parse(habits->get<std::string>(), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << *habits;
    bool counted = false;
    for (const auto& [context, uses] : parsed.items())
        counted = counted || (uses.is_object() && uses.value("corriger", 0) >= 1);
    EXPECT_TRUE(counted) << *habits;
}

// A new user signs in from the bar's welcome: the e-mail typed with real keys, the code the
// cloud sent copied to the X clipboard by another program, found there, filled and verified.
TEST(BarEndToEnd, SignInWithTheCodeCopiedToTheClipboard) {
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}}, .onboarded = false});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.view();
    off_gui([&] { lumova::os::summon_assistant(*b.app); });
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=welcome-title]')"
                        "?.textContent === 'Ton email, pour commencer';"));
    ASSERT_TRUE(pump_until([&] { return x_focus_is_bar(b); }, x_limit));
    ASSERT_TRUE(wait_js(view, "return document.activeElement?.type === 'email';"));
    xdotool({"type", "--delay", "30", "marie@example.org"});
    ASSERT_TRUE(wait_js(view, "return document.activeElement?.value === 'marie@example.org';"));
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=welcome-title]')"
                        "?.textContent === 'Le code reçu par email';"));
    EXPECT_EQ(cloud.count("/v1/auth/code"), 1u);

    // Another program puts the e-mail's text on the clipboard and keeps serving it.
    util::Command copy;
    copy.argv = {"xclip", "-i", "-quiet", "-selection", "clipboard"};
    copy.stdin_mode = util::Stdio::Pipe;
    copy.kill_with_parent = true;
    auto xclip = util::spawn_process(copy);
    ASSERT_TRUE(xclip) << xclip.error();
    const std::string mail = "Ton code lumova : 482913 (valable 10 minutes)";
    ASSERT_EQ(::write(xclip->stdin_fd(), mail.data(), mail.size()),
              static_cast<ssize_t>(mail.size()));
    xclip->close_stdin();

    EXPECT_TRUE(pump_until([&] { return cloud.count("/v1/auth/verify") == 1; }, page_limit));
    EXPECT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=welcome-title]')"
                        "?.textContent === 'Tes raccourcis';"));
    for (const auto& r : cloud.requests())
        if (r.path == "/v1/auth/verify") {
            auto body = json::parse(r.body, nullptr, false);
            EXPECT_EQ(body.value("code", ""), "482913") << r.body;
            EXPECT_EQ(body.value("email", ""), "marie@example.org") << r.body;
        }
    EXPECT_EQ(cloud.count("/v1/auth/verify"), 1u);
    const auto account = lumova::settings::load_settings().account;
    EXPECT_TRUE(account && account->email == "marie@example.org");
    EXPECT_TRUE(x_focus_is_bar(b));
    xclip->kill(SIGTERM);
    xclip->wait();
}

// The same copied code while the real core answers the check in each of its ways: a refusal, an
// answer without a session, a full account. The page checks it once whatever the order of its
// clipboard look, the boxes' own change events and the answer.
struct VerifyAnswer {
    const char* why;
    const char* status;
    const char* body;
    bool accepted;
};

class CopiedCode : public ::testing::TestWithParam<VerifyAnswer> {};

TEST_P(CopiedCode, IsCheckedOnce) {
    const VerifyAnswer& a = GetParam();
    lumova::fakes::FakeCloud cloud;
    cloud.set("auth_verify.status", a.status);
    cloud.set("auth_verify.body", a.body);
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}}, .onboarded = false});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.view();
    off_gui([&] { lumova::os::summon_assistant(*b.app); });
    ASSERT_TRUE(wait_js(view, "return document.activeElement?.type === 'email';"));
    ASSERT_TRUE(pump_until([&] { return x_focus_is_bar(b); }, x_limit));
    xdotool({"type", "--delay", "30", "marie@example.org"});
    ASSERT_TRUE(wait_js(view, "return document.activeElement?.value === 'marie@example.org';"));
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelector('[data-testid=welcome-title]')"
                        "?.textContent === 'Le code reçu par email';"));

    util::Command copy;
    copy.argv = {"xclip", "-i", "-quiet", "-selection", "clipboard"};
    copy.stdin_mode = util::Stdio::Pipe;
    copy.kill_with_parent = true;
    auto xclip = util::spawn_process(copy);
    ASSERT_TRUE(xclip) << xclip.error();
    const std::string mail = "Ton code lumova : 123456";
    ASSERT_EQ(::write(xclip->stdin_fd(), mail.data(), mail.size()),
              static_cast<ssize_t>(mail.size()));
    xclip->close_stdin();

    EXPECT_TRUE(pump_until([&] { return cloud.count("/v1/auth/verify") >= 1; }, page_limit));
    if (a.accepted)
        EXPECT_TRUE(wait_js(view,
                            "return document.querySelector('[data-testid=welcome-title]')"
                            "?.textContent === 'Tes raccourcis';"));
    else
        EXPECT_TRUE(wait_js(view, "return !!document.querySelector('[data-testid=welcome-error]');"));
    // A second request would follow within the page's next clipboard looks (one a second).
    pump_for(2500ms);
    EXPECT_EQ(cloud.count("/v1/auth/verify"), 1u);
    xclip->kill(SIGTERM);
    xclip->wait();
}

INSTANTIATE_TEST_SUITE_P(
    BarEndToEnd, CopiedCode,
    ::testing::Values(
        VerifyAnswer{"Refused", "400", R"({"error":{"message":"Code incorrect."}})", false},
        VerifyAnswer{"EmptySuccess", "200", "{}", false},
        VerifyAnswer{"Account", "200",
                     R"({"token":"tok-verified-123456","me":{"email":"marie@example.org","plan":"free"}})",
                     true}),
    [](const ::testing::TestParamInfo<VerifyAnswer>& info) { return std::string(info.param.why); });

// A DOCX and a PDF dropped on an empty bar are read by the core: one chip each, with its words.
TEST(BarEndToEnd, ADroppedDocxAndPdfShowTheirWordCounts) {
    // Signed in (a tester's token): without an account the bar shows only its account panel.
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}, {"LUMOVA_API_TOKEN", token}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.view();
    const fs::path docx = b.home / "rapport.docx";
    fs::copy_file(fs::path(LUMOVA_SOURCE_DIR) / "tests/extract/fixtures/plain-pandoc.docx", docx);
    const fs::path pdf = b.home / "note.pdf";
    write_pdf(pdf, "Bonjour Marie, voici le compte rendu de la réunion de lundi.");
    summon(b, std::nullopt, "return !!document.querySelector('[data-testid=bar-input]');");
    auto card = card_box(b);
    ASSERT_TRUE(card);
    // The page subscribes after its first paint; a drop before that is nobody's.
    ASSERT_TRUE(pump_until(
        [&] { return lumova::shell::testing::listening(*b.app, "popup", "shell-drag-drop"); },
        x_limit));
    drop_files(b, {docx, pdf}, card->x + card->width / 2, card->y + card->height / 2);
    ASSERT_TRUE(wait_js(view,
                        "return document.querySelectorAll('[data-testid=entry-chips] li')"
                        ".length === 2;"));
    auto chips = run_js(view,
                        "return [...document.querySelectorAll('[data-testid=entry-chips] li')]"
                        ".map(li => [...li.querySelectorAll('span')].map(s => s.textContent));");
    ASSERT_TRUE(chips);
    std::printf("chips: %s\n", chips->dump().c_str());
    ASSERT_EQ(chips->size(), 2u);
    EXPECT_EQ((*chips)[0][0], "rapport.docx");
    // The document's own words as the core's reader counts them: a number, then "mots".
    EXPECT_TRUE(
        std::regex_match((*chips)[0][1].get<std::string>(), std::regex("[1-9][0-9 ]* mots")))
        << (*chips)[0][1];
    EXPECT_EQ((*chips)[1][0], "note.pdf");
    EXPECT_EQ((*chips)[1][1], "11 mots");
    EXPECT_TRUE(input_has_focus(b));
    expect_card_is_input_region(b);
}

// A page loaded again knows nothing of its window: the next show tells it that the window is the
// card alone, and the card fills the window again.
TEST(BarEndToEnd, APageLoadedAgainLearnsAtTheNextShowThatTheWindowIsTheCard) {
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}, {"LUMOVA_API_TOKEN", token}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    const std::string input = "return !!document.querySelector('[data-testid=bar-input]');";
    summon(b, std::nullopt, input);
    expect_window_is_card(b);

    ASSERT_TRUE(run_js(b.view(), "window.__loadedBefore = true; return true;"));
    webkit_web_view_reload(b.view());
    ASSERT_TRUE(wait_js(b.view(),
                        "return !window.__loadedBefore && document.readyState === 'complete'"
                        " && document.documentElement.dataset.opaque === undefined;"));
    ASSERT_TRUE(pump_until(
        [&] { return lumova::shell::testing::listening(*b.app, "popup", "lumova-opaque"); },
        x_limit));
    summon(b, std::nullopt, input);
    expect_window_is_card(b);
}

namespace {

// Another application's window, as the user's document under the bar: a client of its own on the
// X server, which takes the focus when mapped and counts the keys it is given.
struct Document {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    int keys = 0;
    Document() {
        if (!d) return;
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 80, 80, 900, 700, 0, 0, 0xffffff);
        XStoreName(d, w, "document");
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(d, w, &hints);
        XSelectInput(d, w, KeyPressMask);
        XMapWindow(d, w);
        XFlush(d);
    }
    ~Document() {
        if (!d) return;
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    // The keys the X server has handed it so far.
    int keys_seen() {
        XSync(d, False);
        XEvent e;
        while (XCheckWindowEvent(d, w, KeyPressMask, &e)) ++keys;
        return keys;
    }
};

GtkWidget* open_file_dialog() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

const std::string bar_input_value =
    "return document.querySelector('[data-testid=bar-input]')?.value ?? null;";

}  // namespace

// Ctrl+O in the bar over the user's document, then the dialog cancelled with Escape or a file
// opened with Enter: either way the bar has the keys again, and what is typed next lands in its
// input, none of it in the document.
TEST(BarEndToEnd, TheFileDialogGivesTheKeysBackToTheBarCancelledOrNot) {
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"},
                      {"LUMOVA_API_TOKEN", token},
                      {"GTK_USE_PORTAL", "0"}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    const fs::path notes = b.home / "notes.txt";
    std::ofstream(notes) << "Trois mots ici.";
    Document doc;
    ASSERT_TRUE(doc.d);
    ASSERT_TRUE(pump_until([&] { return x_focus() == doc.w; }, x_limit))
        << "the document never had the focus";
    summon(b, std::nullopt, "return !!document.querySelector('[data-testid=bar-input]');");
    ASSERT_TRUE(pump_until([&] { return x_focus_is_bar(b) && input_has_focus(b); }, x_limit))
        << "the summoned bar does not hold the keys";
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "a file opened");
        // Every raise repeats itself 80 ms later: that one is over before the dialog opens (on a
        // busy machine it came after, over the dialog, and Escape closed the bar instead).
        std::atomic<bool> raised_again{false};
        lumova::util::run_after(std::chrono::milliseconds(200), [&] { raised_again = true; });
        ASSERT_TRUE(pump_until([&] { return raised_again.load(); }, x_limit));
        ASSERT_TRUE(pump_until([&] { return x_focus_is_bar(b) && input_has_focus(b); }, x_limit));
        xdotool({"key", "ctrl+o"});
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(pump_until(
            [&] {
                return (dialog = open_file_dialog()) && gtk_window_is_active(GTK_WINDOW(dialog));
            },
            x_limit))
            << "no file dialog with the keys";
        if (cancel) {
            xdotool({"key", "Escape"});
        } else {
            xdotool({"type", "--delay", "15", notes.string()});
            xdotool({"key", "Return"});
        }
        ASSERT_TRUE(pump_until([] { return open_file_dialog() == nullptr; }, x_limit));
        EXPECT_TRUE(pump_until([&] { return x_focus_is_bar(b) && input_has_focus(b); }, x_limit))
            << "the keys went to window " << x_focus() << " (the document is " << doc.w << ")";
        if (!cancel)
            EXPECT_TRUE(wait_js(b.view(),
                                "return document.querySelectorAll('[data-testid=entry-chips] li')"
                                ".length === 1;"));
        xdotool({"type", "--delay", "30", "xyz"});
        EXPECT_TRUE(
            pump_until([&] { return run_js(b.view(), bar_input_value) == json("xyz"); }, x_limit))
            << run_js(b.view(), bar_input_value).value_or(nullptr).dump();
        EXPECT_EQ(doc.keys_seen(), 0);
        xdotool({"key", "--delay", "30", "BackSpace", "BackSpace", "BackSpace"});
        ASSERT_TRUE(
            pump_until([&] { return run_js(b.view(), bar_input_value) == json(""); }, x_limit));
    }
}

namespace {

struct Compositor {
    std::optional<util::Child> child;
    bool start() {
        util::Command c;
        c.argv = {"xcompmgr"};
        c.kill_with_parent = true;
        auto started = util::spawn_process(c);
        if (!started) return false;
        child = std::move(*started);
        return pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); },
                          x_limit);
    }
    bool stop() {
        if (!child) return true;
        child->kill(SIGTERM);
        (void)child->wait_for(5s);
        child.reset();
        return pump_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); },
                          x_limit);
    }
    ~Compositor() { (void)stop(); }
};

// The bar's window as the server holds it: its place on the root and its size.
std::optional<Rect> window_on_root(const Bar& b) {
    Display* d = xdisplay();
    XSync(d, False);
    XWindowAttributes a{};
    if (!b.xid() || !XGetWindowAttributes(d, b.xid(), &a) || a.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, b.xid(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Rect{x, y, a.width, a.height};
}

}  // namespace

// No compositing manager: each toast's window and the guide's is the card the page draws, not
// the mode's see-through room around it (a white block above a toast, a strip above the guide);
// also when a compositor comes and goes while a toast is shown.
TEST(BarEndToEnd, WithoutACompositorEachToastAndTheGuideIsItsWindow) {
    if (!util::find_in_path("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"}, {"LUMOVA_API_TOKEN", token}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    summon(b, std::nullopt, "return !!document.querySelector('[data-testid=bar-input]');");
    expect_window_is_card(b);
    namespace os = lumova::os;
    const std::string toast = "[data-testid=toast]";
    const struct {
        const char* what;
        os::PopupMode mode;
        const char* event;
        json payload;
        std::string selector, shown;  // the card, and a text only this view shows
    } cases[] = {
        {"the usage milestone",
         os::PopupMode::Toast,
         "lumova-toast",
         {{"hours", 3}, {"nextHours", 5}, {"sinceMs", 1'760'000'000'000}},
         toast,
         "palier"},
        {"the copied notice", os::PopupMode::Toast, "lumova-copied", nullptr, toast,
         "Copié dans le presse-papiers"},
        {"the follow-up",
         os::PopupMode::FollowUpToast,
         "lumova-follow",
         {{"id", "agenda"},
          {"short", "Ajouter à l'agenda"},
          {"label", "Ajouter à l'agenda · lundi 3 mars"},
          {"reminder", false},
          {"text", "x"}},
         "[data-testid=follow-toast]",
         "lundi 3 mars"},
        {"the update",
         os::PopupMode::Toast,
         "lumova-update",
         {{"version", "9.9.0"}, {"percent", nullptr}, {"restarting", true}},
         toast,
         "redémarre"},
        {"the guide", os::PopupMode::Guide, nullptr, nullptr, bar_card, "Passer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        off_gui([&] {
            if (c.mode == os::PopupMode::Guide)
                os::show_guide_step(*b.app, "select");
            else
                os::show_popup(*b.app, c.mode);
        });
        if (c.event) os::emit_to_bar(*b.app, c.event, c.payload);
        ASSERT_TRUE(wait_js(b.view(), "return !!document.querySelector(" + q(c.selector) +
                                          ") && document.body.textContent.includes(" + q(c.shown) +
                                          ");"));
        expect_window_is_card(b, c.selector);
    }
    // The guide shown again on its own step: the show sizes the window for the mode's card, the
    // page's card did not change, and the window comes back to it and stays so.
    ASSERT_EQ(run_js(b.view(),
                     "window.__shows = 0; window.__LUMOVA__.listen('lumova-opaque',"
                     " () => window.__shows++).then(() => (window.__listening = true));"
                     " return true;"),
              json(true));
    ASSERT_TRUE(wait_js(b.view(), "return window.__listening === true;"));
    off_gui([&] { os::show_guide_step(*b.app, "select"); });
    ASSERT_TRUE(wait_js(b.view(), "return window.__shows > 0;"));
    const auto window_is_card = [&] {
        const auto card = card_box(b);
        const auto window = window_on_root(b);
        return card && window && card->x == 0 && card->y == 0 && card->width == window->width &&
               card->height == window->height;
    };
    const auto held = std::chrono::milliseconds(500);
    EXPECT_TRUE(pump_until(
        [&] { return window_is_card() && !pump_until([&] { return !window_is_card(); }, held); },
        x_limit))
        << "card " << (card_box(b) ? (std::ostringstream() << *card_box(b)).str() : "none")
        << ", window "
        << (window_on_root(b) ? (std::ostringstream() << *window_on_root(b)).str() : "none");

    // A toast that stays (the update restarting) while a compositor starts and stops.
    off_gui([&] { os::show_popup(*b.app, os::PopupMode::Toast); });
    os::emit_to_bar(*b.app, "lumova-update",
                    {{"version", "9.9.0"}, {"percent", nullptr}, {"restarting", true}});
    expect_window_is_card(b, toast);
    // The program's run connects the screen's signal to the wiring; this test turns the loop
    // itself.
    static auto changed = lumova::lib::default_wiring().on_composited_changed;
    static lumova::shell::App* app = &*b.app;
    g_signal_connect(gdk_screen_get_default(), "composited-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer) { changed(*app); }), nullptr);
    Compositor compositor;
    ASSERT_TRUE(compositor.start()) << "xcompmgr did not take the screen";
    std::optional<Rect> window;
    EXPECT_TRUE(pump_until(
        [&] {
            window = window_on_root(b);
            return window && window->width == 632;
        },
        x_limit))
        << "the window did not become the see-through one";
    expect_card_is_input_region(b, toast);
    ASSERT_TRUE(compositor.stop());
    expect_window_is_card(b, toast);
}

// GDK_SCALE=2 on a 1920 x 1080 screen: a work area of 960 x 540, lower than the bar's window.
// The card, drawn at the window's bottom, stays whole on the screen, with a compositor and
// without, for the empty bar and for the taller skill list.
TEST(BarEndToEnd, AtScale2OnAFullHdScreenTheCardStaysOnTheScreen) {
    if (!util::find_in_path("xcompmgr")) GTEST_SKIP() << "xcompmgr is not installed";
    lumova::fakes::FakeCloud cloud;
    Bar b;
    start(b, {.env = {{"LUMOVA_API_URL", cloud.url() + "/v1"},
                      {"LUMOVA_API_TOKEN", token},
                      {"GDK_SCALE", "2"}},
              .remote = true});
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_EQ(gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)), 2);
    const Rect screen_rect{0, 0, WidthOfScreen(DefaultScreenOfDisplay(xdisplay())),
                           HeightOfScreen(DefaultScreenOfDisplay(xdisplay()))};
    ASSERT_EQ(screen_rect, (Rect{0, 0, 1920, 1080}));
    // The card on the root, in the server's pixels, once the input region is the card.
    auto card_on_root = [&]() -> std::optional<Rect> {
        const auto window = window_on_root(b);
        const auto card = card_box(b);
        const auto shape = input_shape(b);
        if (!window || !card || shape.size() != 1) return std::nullopt;
        const Rect scaled{card->x * 2, card->y * 2, card->width * 2, card->height * 2};
        if (shape[0] != scaled) return std::nullopt;
        return Rect{window->x + scaled.x, window->y + scaled.y, scaled.width, scaled.height};
    };
    auto expect_on_screen = [&](const char* what, const std::function<bool(const Rect&)>& drawn) {
        std::optional<Rect> card;
        const bool inside = pump_until(
            [&] {
                card = card_on_root();
                return card && drawn(*card) && card->x >= 0 && card->y >= 0 &&
                       card->x + card->width <= screen_rect.width &&
                       card->y + card->height <= screen_rect.height;
            },
            x_limit);
        EXPECT_TRUE(inside) << what << ": card "
                            << (card ? (std::ostringstream() << *card).str() : "none")
                            << " on a screen of " << screen_rect;
    };
    Compositor compositor;
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "a compositor" : "no compositor");
        if (composited) ASSERT_TRUE(compositor.start()) << "xcompmgr did not take the screen";
        // Its own width at scale 2 tells the window is the one this screen calls for.
        const int window_width = composited ? 632 * 2 : 600 * 2;
        auto window_is = [&](const Rect&) {
            const auto w = window_on_root(b);
            return w && w->width == window_width;
        };
        summon(b, std::nullopt, "return !!document.querySelector('[data-testid=bar-input]');");
        expect_on_screen("the empty bar", window_is);
        summon(b, captured,
               "return document.querySelector('[data-testid=chip]')?.textContent === '6 mots';");
        expect_on_screen("the skill list",
                         [&](const Rect& card) { return window_is(card) && card.height > 82 * 2; });
        off_gui([&] { b.app->window("popup").hide(); });
    }
}
