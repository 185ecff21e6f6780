// One start measured in a process of its own: either Lumova's shell with its real context and
// pages (both windows), or a minimal WebKitGTK window. Prints "loaded <ms since exec>" once the
// pages have loaded and "rss <KiB>" after two idle seconds.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/generated_context.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wiring.hpp"
#include "shell/app.hpp"

namespace {

double ms_since_exec() {
    // Process start time from /proc, in clock ticks since boot.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int loaded_pages = 0;
int wanted_pages = 0;

void report_and_idle() {
    std::printf("loaded %.1f\n", ms_since_exec());
    std::fflush(stdout);
    g_timeout_add(
        2000,
        [](gpointer) -> gboolean {
            std::printf("rss %ld\n", rss_kib());
            std::fflush(stdout);
            std::exit(0);
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool minimal = argc > 1 && std::strcmp(argv[1], "minimal") == 0;
    if (minimal) {
        if (!gtk_init_check(&argc, &argv)) {
            return 1;
        }
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 880, 680);
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) {
                                 report_and_idle();
                             }
                         }),
                         nullptr);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                  "<!doctype html><title>minimal</title><p>bonjour</p>", nullptr);
        gtk_main();
        return 0;
    }
    lumova::shell::ShellConfig config;
    config.argv = {argv[0]};
    config.single_instance = false;
    config.command_handler = lumova::lib::command_dispatcher();
    config.window_event_hook = [](lumova::shell::App&, lumova::shell::WindowEvent& e) {
        if (e.kind == lumova::shell::WindowEvent::Kind::PageLoaded &&
            ++loaded_pages == wanted_pages) {
            report_and_idle();
        }
    };
    auto context = lumova::lib::call_generated_context(lumova::lib::embedded_assets());
    context.identifier = "io.lumova.desktop.startbench";
    wanted_pages = static_cast<int>(context.windows.size());
    auto built = lumova::shell::build_shell(config, std::move(context));
    if (!built || !built->app) {
        return 1;
    }
    return built->app->run({});
}
