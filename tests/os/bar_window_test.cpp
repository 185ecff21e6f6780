// The bar's window under a real window manager (openbox) on an X server of this process's own:
// two monitors made with `xrandr --setmonitor`, a test-made dock that reserves the bottom of the
// screen with a strut, the dock's settings read by the real `gsettings` over a test schema. Run
// once as is and once with GDK_SCALE=2.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "os/placement.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/testing.hpp"
#include "util/process.hpp"

// Last: their macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

using namespace lumova;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int screen_w = 3840, screen_h = 2160, strut = 60;
constexpr std::string_view schema = "org.gnome.shell.extensions.dash-to-dock";

std::optional<shell::App> the_app;
std::optional<util::Child> x_server, window_manager;
fs::path home;
GtkWidget* dock = nullptr;
GtkWidget* other = nullptr;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(500);
    }
    return true;
}

// Runs fn on another thread while the GUI loop turns: the shell's queries wait for it.
template <class F>
auto off_gui(F fn) {
    auto future = std::async(std::launch::async, fn);
    pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 20s);
    return future.get();
}

bool run(std::vector<std::string> argv) {
    util::Command c;
    c.argv = std::move(argv);
    auto out = util::run_process(c, {}, 10s);
    return out && out->status == 0;
}

void set_dock(std::string_view key, std::string_view value) {
    ASSERT_TRUE(
        run({"gsettings", "set", std::string(schema), std::string(key), std::string(value)}));
}

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

std::vector<long> root_cardinals(const char* name) {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    Display* d = xdisplay();
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 64, False,
                           AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
        auto* v = reinterpret_cast<long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

Window xid_of(GtkWidget* widget) { return gdk_x11_window_get_xid(gtk_widget_get_window(widget)); }

GtkWidget* popup_widget() {
    return gtk_widget_get_toplevel(GTK_WIDGET(shell::testing::web_view(*the_app, "popup")));
}

// The window's place and size on the screen, in the server's (physical) pixels.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<XGeometry> x_geometry(GtkWidget* w) {
    if (!gtk_widget_get_realized(w)) return std::nullopt;
    Display* d = xdisplay();
    XSync(d, False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, xid_of(w), &a)) return std::nullopt;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, xid_of(w), DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    return XGeometry{rx, ry, a.width, a.height};
}

// The window's input shape as the server holds it.
std::vector<shell::MonitorRect> input_shape(GtkWidget* w) {
    Display* d = xdisplay();
    XSync(d, False);
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, xid_of(w), ShapeInput, &count, &ordering);
    std::vector<shell::MonitorRect> out;
    for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    if (r) XFree(r);
    return out;
}

bool has_state(GtkWidget* w, const char* state) {
    Display* d = xdisplay();
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, xid_of(w), XInternAtom(d, "_NET_WM_STATE", False), 0, 32, False,
                           XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
        const Atom wanted = XInternAtom(d, state, False);
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

Window active_window() {
    auto v = root_cardinals("_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : static_cast<Window>(v[0]);
}

int scale() {
    return gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0));
}

void pointer_to(int x, int y) {
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}));
}

class BarWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* p : {"openbox", "xdotool", "xrandr"})
            ASSERT_TRUE(util::find_in_path(p)) << p << " is not installed";
        ASSERT_TRUE(fs::exists("/usr/bin/gsettings")) << "gsettings is not installed";
        home = fs::temp_directory_path() / ("lumova-barwin-" + std::to_string(getpid()));
        fs::create_directories(home / "schemas");
        // The dock's settings live in a schema of this test's own: the machine's gsettings reads
        // them, first on PATH for the test and the bar alike.
        // A script, not a link: the tests below write stand-ins of their own over "bin/gsettings".
        const fs::path machine_bin = home / "machine-bin";
        fs::create_directories(machine_bin);
        std::ofstream(machine_bin / "gsettings") << "#!/bin/sh\nexec /usr/bin/gsettings \"$@\"\n";
        fs::permissions(machine_bin / "gsettings", fs::perms::owner_all);
        ::setenv("PATH", (machine_bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
        std::ofstream(home / "schemas" / (std::string(schema) + ".gschema.xml"))
            << "<schemalist><schema id=\"" << schema
            << "\" path=\"/org/gnome/shell/extensions/dash-to-dock/\">"
               "<key name=\"dock-position\" type=\"s\"><default>'BOTTOM'</default></key>"
               "<key name=\"dock-fixed\" type=\"b\"><default>false</default></key>"
               "<key name=\"dash-max-icon-size\" type=\"i\"><default>48</default></key>"
               "</schema></schemalist>\n";
        ASSERT_TRUE(run({"glib-compile-schemas", (home / "schemas").string()}));
        ::setenv("GSETTINGS_SCHEMA_DIR", (home / "schemas").c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

        // -noreset: the monitors set below must outlive the clients that set them.
        util::Command x;
        x.argv = {"Xvfb",      "-displayfd",
                  "1",         "-screen",
                  "0",         std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24",
                  "-nolisten", "tcp",
                  "-noreset",  "+extension",
                  "RANDR"};
        x.stdout_mode = util::Stdio::Pipe;
        x.kill_with_parent = true;
        auto server = util::spawn_process(x);
        ASSERT_TRUE(server);
        std::string number;
        char c;
        while (::read(server->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        ASSERT_FALSE(number.empty());
        x_server = std::move(*server);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // GDK lists only monitors that hold an output: the right half is the one it sees, the
        // left half is a monitor it ignores, so a pointer there falls back on the primary one.
        ASSERT_TRUE(
            run({"xrandr", "--setmonitor", "DROITE", "1920/508x2160/571+1920+0", "screen"}));
        ASSERT_TRUE(run({"xrandr", "--setmonitor", "GAUCHE", "1920/508x2160/571+0+0", "none"}));

        util::Command wm;
        wm.argv = {"openbox", "--sm-disable"};
        wm.kill_with_parent = true;
        auto started = util::spawn_process(wm);
        ASSERT_TRUE(started);
        window_manager = std::move(*started);

        shell::ShellConfig config;
        config.argv = {"os_bar_window_test"};
        config.single_instance = false;
        config.on_composited_changed = os::replace_popup_for_screen;
        shell::AppContext context;
        context.product_name = "lumova";
        context.identifier = "io.lumova.desktop.barwindowtest";
        shell::WindowConfig popup;
        popup.label = "popup";
        popup.title = "lumova";
        popup.width = 600;
        popup.height = 360;
        popup.resizable = false;
        popup.decorations = false;
        popup.transparent = true;
        popup.shadow = false;
        popup.always_on_top = true;
        popup.skip_taskbar = true;
        context.windows = {popup};
        auto built = shell::build_shell(config, context);
        ASSERT_TRUE(built) << built.error();
        the_app = *built->app;
        // The cases are a composited desktop's but the one that says otherwise.
        shell::testing::fake_composited(*the_app, true);
        ASSERT_TRUE(pump_until([] { return !root_cardinals("_NET_SUPPORTING_WM_CHECK").empty(); }))
            << "openbox did not start";

        // The dock: a window along the bottom that reserves `strut` pixels there.
        const int s = scale();
        dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_default_size(GTK_WINDOW(dock), screen_w / s, strut / s);
        gtk_window_move(GTK_WINDOW(dock), 0, (screen_h - strut) / s);
        gtk_widget_realize(dock);
        long partial[12] = {0, 0, 0, strut, 0, 0, 0, 0, 0, 0, 0, screen_w - 1};
        Display* d = xdisplay();
        XChangeProperty(d, xid_of(dock), XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(partial),
                        12);
        gtk_widget_show(dock);
        ASSERT_TRUE(pump_until([] {
            auto area = root_cardinals("_NET_WORKAREA");
            return area.size() >= 4 && area[3] == screen_h - strut;
        })) << "the window manager did not take the strut";

        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "autre");
        gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
        os::show_pending_popup(*the_app);  // the page counts as ready: shows go out at once
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    void SetUp() override {
        ASSERT_TRUE(the_app);
        auto s = settings::load_settings();
        s.onboarded = true;
        ASSERT_TRUE(settings::save_settings(s));
        set_dock("dock-position", "'BOTTOM'");
        set_dock("dock-fixed", "false");
        set_dock("dash-max-icon-size", "48");
    }
    void TearDown() override {
        the_app->window("popup").hide();
        pump_until([] { return !gtk_widget_get_visible(popup_widget()); });
    }

    // Shows the bar in a mode off the GUI thread and waits until the server has it mapped at
    // `where` (or 5 s).
    std::optional<XGeometry> show(os::PopupMode mode, std::optional<XGeometry> where) {
        off_gui([&] { os::show_popup(*the_app, mode); });
        std::optional<XGeometry> g;
        pump_until([&] {
            g = gtk_widget_get_mapped(popup_widget()) ? x_geometry(popup_widget()) : std::nullopt;
            return g && (!where || (g->x == where->x && g->y == where->y &&
                                    g->width == where->width && g->height == where->height));
        });
        return g;
    }
};

// Where the bar belongs: centred on a monitor, its bottom (dock + 16) x s above the strut.
XGeometry expected(int monitor_x, int reserved, int dock_height) {
    const int s = scale();
    const int w = 632 * s, h = (reserved + 32) * s;
    return {monitor_x + (1920 - w) / 2, screen_h - strut - (dock_height + 16) * s - h, w, h};
}

TEST_F(BarWindow, SummonBarLandsAboveTheDockOnThePointersMonitorRaisedAndFocused) {
    const int s = scale();
    struct Case {
        int pointer_x, monitor_x;
        const char* icon_size;
        int dock;
    };
    // The pointer's monitor, then no listed monitor under the pointer: the primary one.
    for (const Case c : {Case{2500, 1920, "48", 70}, Case{400, 1920, "64", 86}}) {
        set_dock("dash-max-icon-size", c.icon_size);
        pointer_to(c.pointer_x, 300);
        const auto want = expected(c.monitor_x, 560, c.dock);
        auto g = show(os::PopupMode::Summon, want);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->x, want.x) << c.pointer_x;
        EXPECT_EQ(g->y, want.y) << c.pointer_x;
        EXPECT_EQ(g->width, want.width);
        EXPECT_EQ(g->height, want.height);
        // Only the card takes the mouse.
        EXPECT_EQ(input_shape(popup_widget()),
                  (std::vector<shell::MonitorRect>{{16 * s, 494 * s, 600 * s, 82 * s}}));
        EXPECT_TRUE(pump_until([] { return active_window() == xid_of(popup_widget()); }))
            << "the summon bar is not the active window";
        EXPECT_TRUE(has_state(popup_widget(), "_NET_WM_STATE_ABOVE"));
        EXPECT_TRUE(pump_until(
            [] { return off_gui([] { return the_app->window("popup").has_focus(); }) == true; }));
        the_app->window("popup").hide();
        pump_until([] { return !gtk_widget_get_mapped(popup_widget()); });
    }
}

// This X server runs no compositing manager: the window is the card alone, opaque, where the card
// is in the see-through window, and follows the card's size; a compositor starting brings the
// see-through window back. A toast's card alone is its own 64 px, not the mode's room above it.
TEST_F(BarWindow, WithoutACompositorTheWindowIsTheOpaqueCard) {
    struct Restore {
        ~Restore() { shell::testing::fake_composited(*the_app, true); }
    } restore;
    const int s = scale();
    pointer_to(2500, 300);
    const auto see_through = expected(1920, 560, 70);
    auto opaque = [] {
        GdkRGBA c{};
        webkit_web_view_get_background_color(shell::testing::web_view(*the_app, "popup"), &c);
        return c.alpha == 1;
    };
    auto geometry_becomes = [](const XGeometry& want) {
        std::optional<XGeometry> g;
        pump_until([&] {
            g = x_geometry(popup_widget());
            return g && g->x == want.x && g->y == want.y && g->width == want.width &&
                   g->height == want.height;
        });
        ASSERT_TRUE(g);
        EXPECT_EQ(g->x, want.x);
        EXPECT_EQ(g->y, want.y);
        EXPECT_EQ(g->width, want.width);
        EXPECT_EQ(g->height, want.height);
    };
    struct Case {
        os::PopupMode mode;
        int card_x, card_y, width, height;  // the card in the see-through window
        int drawn_height;                   // the card alone
    };
    for (const Case c : {Case{os::PopupMode::Summon, 16, 494, 600, 82, 82},
                         Case{os::PopupMode::Toast, 96, 372, 440, 204, 64}}) {
        SCOPED_TRACE(c.width);
        ASSERT_TRUE(show(c.mode, see_through));
        shell::testing::fake_composited(*the_app, std::nullopt);
        ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
        const int below = c.height - c.drawn_height;  // the card's bottom stays where it is
        const XGeometry card{see_through.x + c.card_x * s, see_through.y + (c.card_y + below) * s,
                             c.width * s, c.drawn_height * s};
        geometry_becomes(card);
        EXPECT_EQ(input_shape(popup_widget()),
                  (std::vector<shell::MonitorRect>{{0, 0, c.width * s, c.drawn_height * s}}));
        EXPECT_TRUE(opaque());
        if (c.mode == os::PopupMode::Summon) {
            // A grown card and a shrunk one: the window follows, its bottom where it was.
            off_gui([] { os::place_popup_for_dock(*the_app, 600, 300, false); });
            geometry_becomes({card.x, see_through.y + 276 * s, 600 * s, 300 * s});
            off_gui([] { os::place_popup_for_dock(*the_app, 600, 82, false); });
            geometry_becomes(card);
        }
        shell::testing::fake_composited(*the_app, true);
        geometry_becomes(see_through);
        EXPECT_EQ(input_shape(popup_widget()),
                  (std::vector<shell::MonitorRect>{
                      {c.card_x * s, c.card_y * s, c.width * s, c.height * s}}));
        EXPECT_FALSE(opaque());
        the_app->window("popup").hide();
        pump_until([] { return !gtk_widget_get_mapped(popup_widget()); });
    }
}

TEST_F(BarWindow, AFixedOrSideDockLeavesOnly16PixelsAboveTheWorkArea) {
    pointer_to(2500, 300);
    set_dock("dock-fixed", "true");
    auto g = show(os::PopupMode::Guide, expected(1920, 560, 0));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->y, expected(1920, 560, 0).y);
}

TEST_F(BarWindow, AToastLeavesTheFocusWhereItWas) {
    pointer_to(2500, 300);
    gtk_widget_show(other);
    gtk_window_present_with_time(GTK_WINDOW(other),
                                 gdk_x11_get_server_time(gtk_widget_get_window(other)));
    ASSERT_TRUE(pump_until([] { return active_window() == xid_of(other); }));
    const int s = scale();
    auto g = show(os::PopupMode::Toast, expected(1920, 560, 70));
    ASSERT_TRUE(g);
    EXPECT_EQ(input_shape(popup_widget()),
              (std::vector<shell::MonitorRect>{{96 * s, 372 * s, 440 * s, 204 * s}}));
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(active_window(), xid_of(other));
    EXPECT_EQ(off_gui([] { return the_app->window("popup").has_focus(); }), false);
    gtk_widget_hide(other);
}

TEST_F(BarWindow, AGrowingCardResizesInPlaceAndAShrinkingOneOnlyMovesTheInputArea) {
    const int s = scale();
    pointer_to(2500, 300);
    ASSERT_TRUE(show(os::PopupMode::Summon, expected(1920, 560, 70)));
    off_gui([] { os::place_popup_for_dock(*the_app, 600, 700, false); });
    std::optional<XGeometry> g;
    const auto grown = expected(1920, 700, 70);
    pump_until([&] {
        g = x_geometry(popup_widget());
        return g && g->height == grown.height && g->y == grown.y;
    });
    ASSERT_TRUE(g);
    EXPECT_EQ(g->y, grown.y);
    EXPECT_EQ(g->height, grown.height);
    EXPECT_EQ(input_shape(popup_widget()),
              (std::vector<shell::MonitorRect>{{16 * s, 16 * s, 600 * s, 700 * s}}));
    off_gui([] { os::place_popup_for_dock(*the_app, 600, 300, false); });
    pump_until([&] { return input_shape(popup_widget()).front().y == 416 * s; });
    EXPECT_EQ(input_shape(popup_widget()),
              (std::vector<shell::MonitorRect>{{16 * s, 416 * s, 600 * s, 300 * s}}));
    g = x_geometry(popup_widget());
    EXPECT_EQ(g->height, grown.height);
    EXPECT_EQ(g->y, grown.y);
}

// A show waits for the dock's settings and the monitors while the page already reports a grown
// card: the input area ends as the newest card's, whichever placement finishes last.
TEST_F(BarWindow, AShowThatFinishesAfterAGrownCardKeepsTheNewestInputArea) {
    const int s = scale();
    pointer_to(2500, 300);
    ASSERT_TRUE(show(os::PopupMode::Summon, expected(1920, 560, 70)));
    off_gui([] { os::place_popup_for_dock(*the_app, 600, 700, false); });
    // A gsettings that tells it has started, then waits (bounded, within the dock read's limit)
    // for the test to let it answer.
    const fs::path bin = home / "slow-bin", started = home / "dock-started", go = home / "dock-go";
    fs::create_directories(bin);
    fs::remove(started);
    fs::remove(go);
    {
        std::ofstream script(bin / "gsettings");
        script
            << "#!/bin/sh\n: > '" << started.string() << "'\ni=0\nwhile [ ! -e '" << go.string()
            << "' ] && [ $i -lt 30 ]; do sleep 0.05; i=$((i + 1)); done\nexec /usr/bin/gsettings "
               "\"$@\"\n";
    }
    fs::permissions(bin / "gsettings", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // The show's placement, with the card it began with.
    auto slow =
        std::async(std::launch::async, [] { os::place_popup_for_dock(*the_app, 600, 300, true); });
    ASSERT_TRUE(pump_until([&] { return fs::exists(started); }, 10s));
    ::setenv("PATH", old_path.c_str(), 1);
    // Meanwhile the page reports its card, which the window already holds.
    off_gui([] { os::place_popup_for_dock(*the_app, 600, 650, false); });
    std::ofstream(go.string()) << "";
    pump_until([&] { return slow.wait_for(0s) == std::future_status::ready; }, 20s);
    slow.get();
    EXPECT_GE(os::testing::reserved_bar_height(), 650);
    const int top = static_cast<int>(os::testing::reserved_bar_height()) + 16 - 650;
    const std::vector<shell::MonitorRect> want{{16 * s, top * s, 600 * s, 650 * s}};
    pump_until([&] { return input_shape(popup_widget()) == want; });
    EXPECT_EQ(input_shape(popup_widget()), want);
}

// A show on the GUI thread (a second launch's summon) never waits for the dock's settings: before
// any was read the window goes where no dock puts it and moves once `gsettings` answers; a later
// show starts from that height and moves again when the settings say otherwise.
TEST_F(BarWindow, AShowOnTheGuiThreadPlacesAtOnceAndMovesWhenTheDockIsRead) {
    pointer_to(2500, 300);
    // The window at the height this test shows it with: openbox keeps a window mapped at a lower
    // place with a taller size left from an earlier test on the screen, moving it up.
    os::testing::reset_placement();
    ASSERT_TRUE(show(os::PopupMode::Summon, expected(1920, 560, 70)));
    the_app->window("popup").hide();
    ASSERT_TRUE(pump_until([] { return !gtk_widget_get_mapped(popup_widget()); }));
    os::testing::reset_placement();  // no dock height read yet
    // `gsettings` held by the test as long as it takes, not cut short by the read's limit.
    os::testing::set_dock_settings_limit(30s);
    const fs::path bin = home / "held-bin", started = home / "held-started", go = home / "held-go";
    fs::create_directories(bin);
    fs::remove(started);
    fs::remove(go);
    {
        std::ofstream script(bin / "gsettings");
        script << "#!/bin/sh\n: > '" << started.string() << "'\ni=0\nwhile [ ! -e '" << go.string()
               << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\nexec "
                  "/usr/bin/gsettings \"$@\"\n";
    }
    fs::permissions(bin / "gsettings", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    struct Restore {
        std::string path;
        fs::path go;
        ~Restore() {
            ::setenv("PATH", path.c_str(), 1);
            std::ofstream(go.string()) << "";
            os::testing::set_dock_settings_limit(os::dock_settings_limit);
        }
    } restore{old_path, go};
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    auto at = [](const XGeometry& want) {
        std::optional<XGeometry> g;
        const bool there = pump_until([&] {
            g = gtk_widget_get_mapped(popup_widget()) ? x_geometry(popup_widget()) : std::nullopt;
            return g && g->x == want.x && g->y == want.y && g->width == want.width &&
                   g->height == want.height;
        });
        if (!there && g)
            ADD_FAILURE() << "at " << g->x << "," << g->y << " " << g->width << "x" << g->height
                          << ", not " << want.x << "," << want.y;
        return there;
    };

    os::show_popup(*the_app, os::PopupMode::Summon);
    // Shown where no dock puts it while `gsettings` is still held.
    EXPECT_TRUE(at(expected(1920, 560, 0)));
    EXPECT_TRUE(pump_until([&] { return fs::exists(started); }, 10s));
    ::setenv("PATH", old_path.c_str(), 1);
    std::ofstream(go.string()) << "";
    EXPECT_TRUE(at(expected(1920, 560, 70)));

    the_app->window("popup").hide();
    ASSERT_TRUE(pump_until([] { return !gtk_widget_get_mapped(popup_widget()); }));
    set_dock("dash-max-icon-size", "64");
    os::show_popup(*the_app, os::PopupMode::Summon);
    EXPECT_TRUE(at(expected(1920, 560, 86)));
}

// What `gsettings` was asked while `fn` ran: the number of calls and their arguments.
struct DockReads {
    int calls = 0;
    std::vector<std::string> args;
};
template <class F>
DockReads dock_reads_during(const fs::path& home, F fn) {
    const fs::path bin = home / "bin", log = home / "gsettings.log";
    fs::create_directories(bin);
    fs::remove(log);
    fs::copy_file(fs::path(LUMOVA_SOURCE_DIR) / "tests/fakes/bin/recorder", bin / "gsettings",
                  fs::copy_options::overwrite_existing);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("LUMOVA_RECORDER_LOG", log.c_str(), 1);
    fn();
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("LUMOVA_RECORDER_LOG");
    std::ifstream in(log);
    std::string line;
    DockReads reads;
    while (std::getline(in, line)) {
        if (line.starts_with("call ")) ++reads.calls;
        if (line.starts_with("arg ")) reads.args.push_back(line.substr(4));
        if (line.starts_with("env GDK_BACKEND=")) ADD_FAILURE() << "GDK_BACKEND passed on";
    }
    return reads;
}

TEST_F(BarWindow, AShowAndTenGrowingResizesStartTheDockSettingsOnce) {
    const auto reads = dock_reads_during(home, [] {
        off_gui([] {
            os::show_popup(*the_app, os::PopupMode::Summon);
            for (int i = 1; i <= 10; ++i)
                os::place_popup_for_dock(*the_app, 600, 560 + 20 * i, false);
        });
    });
    EXPECT_EQ(reads.calls, 1);
    EXPECT_EQ(reads.args, (std::vector<std::string>{"list-recursively", std::string(schema)}));
    EXPECT_EQ(os::testing::reserved_bar_height(), 760);
}

// The start's show is kept until the page reports; its replay then places the bar with the dock
// its keeping read, without a second read, and still above the dock.
TEST_F(BarWindow, AShowKeptForItsPageReadsTheDockOnce) {
    os::testing::reset_popup_state();
    const auto reads = dock_reads_during(home, [] {
        os::show_popup(*the_app, os::PopupMode::Summon);  // on the GUI thread, as the start's
        EXPECT_FALSE(gtk_widget_get_visible(popup_widget()));
        off_gui([] { os::show_pending_popup(*the_app); });
    });
    EXPECT_TRUE(pump_until([] { return gtk_widget_get_mapped(popup_widget()); }, 20s));
    EXPECT_EQ(reads.calls, 1);
}

// The page reports its card while the show's read of the dock's settings still runs (the first
// summon: nothing read, nothing reserved yet, so the report grows the window): the report shares
// that read. One `gsettings` per show.
TEST_F(BarWindow, ACardReportedDuringTheShowsDockReadSharesIt) {
    pointer_to(2500, 300);
    os::testing::reset_placement();
    os::testing::set_dock_settings_limit(30s);
    const fs::path bin = home / "counted-bin", calls = home / "counted-calls",
                   go = home / "counted-go";
    fs::create_directories(bin);
    fs::remove(calls);
    fs::remove(go);
    {
        // Each call noted, then held until the test lets it answer.
        std::ofstream script(bin / "gsettings");
        script << "#!/bin/sh\necho call >> '" << calls.string() << "'\ni=0\nwhile [ ! -e '"
               << go.string()
               << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\nexec "
                  "/usr/bin/gsettings \"$@\"\n";
    }
    fs::permissions(bin / "gsettings", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    struct Restore {
        std::string path;
        fs::path go;
        ~Restore() {
            ::setenv("PATH", path.c_str(), 1);
            std::ofstream(go.string()) << "";
            os::testing::set_dock_settings_limit(os::dock_settings_limit);
        }
    } restore{old_path, go};
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const auto count = [&] {
        std::ifstream in(calls);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "call";
        return n;
    };

    auto shown =
        std::async(std::launch::async, [] { os::show_popup(*the_app, os::PopupMode::Summon); });
    ASSERT_TRUE(pump_until([&] { return count() == 1; }, 10s));
    auto reported = std::async(std::launch::async, [] {
        os::place_popup_for_dock(*the_app, 600, 300, false);
        os::place_popup_for_dock(*the_app, 600, 320, false);
    });
    // A report that reads again starts its own `gsettings` at once.
    EXPECT_FALSE(pump_until([&] { return count() > 1; }, 1500ms)) << count();
    std::ofstream(go.string()) << "";
    for (auto* f : {&shown, &reported})
        ASSERT_TRUE(pump_until([&] { return f->wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(os::testing::reserved_bar_height(), 560);
    // The window went above the dock the shared read found.
    std::optional<XGeometry> g;
    pump_until([&] {
        g = x_geometry(popup_widget());
        return g && g->y == expected(1920, 560, 70).y;
    });
    ASSERT_TRUE(g);
    EXPECT_EQ(g->y, expected(1920, 560, 70).y);

    // The next show reads once more; its reports do not.
    off_gui([] {
        os::show_popup(*the_app, os::PopupMode::Summon);
        os::place_popup_for_dock(*the_app, 600, 300, false);
    });
    EXPECT_EQ(count(), 2);
}

TEST_F(BarWindow, MonitorQueriesOfTheShell) {
    EXPECT_EQ(off_gui([] { return the_app->monitor_at({10, 10}); }), std::nullopt);
    auto right = off_gui([] { return the_app->monitor_at({1920 / scale() + 10, 10}); });
    ASSERT_TRUE(right);
    EXPECT_EQ(right->geometry.x, 1920 / scale());
    EXPECT_EQ(right->geometry.width, 1920 / scale());
    EXPECT_EQ(right->scale_factor, scale());
    EXPECT_EQ(right->work_area.height, (screen_h - strut) / scale());
    EXPECT_EQ(off_gui([] { return the_app->monitor_at({-50, -50}); }), std::nullopt);
    auto primary = off_gui([] { return the_app->primary_monitor(); });
    ASSERT_TRUE(primary);
    EXPECT_TRUE(primary->primary);
}

}  // namespace
