#include "lib/probe.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace lumova::lib {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<ProbeRect> rect_of(GdkMonitor* monitor) {
    if (!monitor) {
        return std::nullopt;
    }
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    return ProbeRect{g.x, g.y, g.width, g.height};
}

// The go line: anything up to a newline or the end of input; an empty or failed read is no go.
bool read_go_line() {
    std::size_t count = 0;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return count > 0;
        }
        ++count;
        if (c == '\n') {
            return true;
        }
    }
}

}  // namespace

std::optional<ProbeRect> probe_answer(const std::optional<ProbeRect>& initial,
                                      const std::optional<ProbeRect>& current,
                                      std::optional<std::chrono::nanoseconds> since_map) {
    if (!current || !since_map) {
        return std::nullopt;
    }
    if (!initial || *current != *initial || *since_map > probe_settle) {
        return current;
    }
    return std::nullopt;
}

std::string probe_line(const ProbeRect& r) {
    return fmt::format("{} {} {} {}\n", r.x, r.y, r.width, r.height);
}

extern "C" gboolean on_probe_window_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    *static_cast<std::optional<Clock::time_point>*>(data) = Clock::now();
    return FALSE;
}

void run_probe(int argc, char** argv) {
    // An invisible one-pixel window offers nothing to assistive tools. Without a session bus the
    // accessibility bridge would autolaunch one (a D-Bus daemon and an X client that outlive the
    // probe), and looking for it slows the start; none of that may depend on the environment.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!gtk_init_check(&argc, &argv)) {
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
        return;
    }
    if (!read_go_line()) {
        return;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 1, 1);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_widget_set_opacity(window, 0.0);
    std::optional<Clock::time_point> map_time;
    g_signal_connect(window, "map-event", G_CALLBACK(on_probe_window_mapped), &map_time);
    gtk_widget_show(window);

    const auto initial = rect_of(gdk_display_get_monitor_at_point(display, 0, 0));
    const auto start = Clock::now();
    while (Clock::now() - start < probe_limit) {
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        std::optional<ProbeRect> current;
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (gdk_window && map_time) {
            current = rect_of(gdk_display_get_monitor_at_window(display, gdk_window));
        }
        std::optional<std::chrono::nanoseconds> since_map;
        if (map_time) {
            since_map = Clock::now() - *map_time;
        }
        if (auto answer = probe_answer(initial, current, since_map)) {
            std::string line = probe_line(*answer);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            break;
        }
        std::this_thread::sleep_for(probe_step);
    }
    g_signal_handlers_disconnect_by_data(window, &map_time);
    gtk_widget_destroy(window);
}

}  // namespace lumova::lib
