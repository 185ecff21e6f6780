// One start measured in a process of its own, in the home the parent prepared. Modes:
//   lumova, lumova-untuned   the real wiring (with or without the allocator settings): prints
//                            "loaded <ms since exec>" once both pages loaded, "setup <ms>" for the
//                            set-up step alone, "rss <KiB>" after two idle seconds, then
//                            "quit <monotonic ns>" and quits through the tray's "Quitter lumova".
//   cld2, cld2-untuned       the real wiring, then "rss_start <KiB>" after two idle seconds and
//                            "rss_burst <KiB>" five seconds after 2,000 language detections on
//                            the blocking pool.
//   minimal                  a bare WebKitGTK window: "loaded" and "rss".
//   main                     the real wiring; two idle seconds after both pages loaded, prints
//                            "open <monotonic ns>" and does what `open_main` with the settings
//                            view does (the first-paint benchmark reads the window's pixels).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/language_detect.hpp"
#include "lib/generated_context.hpp"
#include "lib/run_app.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wiring.hpp"
#include "os/popup.hpp"
#include "shell/app.hpp"
#include "tray/tray.hpp"
#include "util/allocator.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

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

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

int loaded_pages = 0;
int wanted_pages = 0;
std::string mode;
std::optional<lumova::shell::App> running;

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

void after_idle(std::function<void()> fn, unsigned ms) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void detection_burst() {
    std::string text;
    const std::string paragraph =
        "Hyvää huomenta, lähetän teille tarjouksen keittiöremontista. Sovitut hinnat löytyvät "
        "sivulta kaksi, ja asennus voisi alkaa maanantaina kuudestoista marraskuuta. ";
    while (lumova::util::scalar_count(text) < 2000) text += paragraph;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 2000; ++i) {
        done.push_back(
            lumova::util::spawn_blocking([&text] { (void)lumova::i18n::detect_language(text); }));
    }
    for (auto& f : done) f.get();
}

void pages_loaded() {
    std::printf("loaded %.1f\n", ms_since_exec());
    std::fflush(stdout);
    if (mode.starts_with("cld2")) {
        after_idle(
            [] {
                std::printf("rss_start %ld\n", rss_kib());
                std::fflush(stdout);
                detection_burst();
                after_idle(
                    [] {
                        std::printf("rss_burst %ld\n", rss_kib());
                        std::fflush(stdout);
                        running->exit(0);
                    },
                    5000);
            },
            2000);
        return;
    }
    if (mode == "main") {
        after_idle(
            [] {
                std::printf("open %lld\n", monotonic_ns());
                std::fflush(stdout);
                lumova::os::dismiss_popup(*running);
                lumova::os::show_main_window(*running);
                running->emit_to("main", "lumova-navigate", lumova::shell::Json("settings"));
            },
            2000);
        return;
    }
    after_idle(
        [] {
            std::printf("rss %ld\n", rss_kib());
            std::printf("quit %lld\n", monotonic_ns());
            std::fflush(stdout);
            lumova::tray::on_tray_menu_event(*running, "quit");
        },
        2000);
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "lumova";
    if (mode == "minimal") {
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
    if (!mode.ends_with("untuned")) lumova::util::tune_allocator();

    auto wiring = lumova::lib::default_wiring();
    lumova::shell::ShellConfig config;
    config.argv = {argv[0]};
    config.single_instance = false;
    // The program's wiring without its engine: a start measured without a local server.
    config.register_state = lumova::lib::wire_app;
    config.autostart_args = {"--au-demarrage"};
    // LUMOVA_START_TRACE=1: every command of the pages and every page load, in ms since exec.
    const bool trace = std::getenv("LUMOVA_START_TRACE") != nullptr;
    config.command_handler = [dispatch = wiring.dispatcher, trace](lumova::shell::Invoke& call) {
        if (trace)
            std::fprintf(stderr, "%.1f %s %s\n", ms_since_exec(), call.label.c_str(),
                         call.command.c_str());
        return dispatch(call);
    };
    config.setup = [setup = wiring.setup](lumova::shell::App& app) {
        const auto start = std::chrono::steady_clock::now();
        if (std::getenv("LUMOVA_START_TRACE"))
            std::fprintf(stderr, "%.1f setup\n", ms_since_exec());
        setup(app);
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        std::printf("setup %.2f\n", spent.count());
        std::fflush(stdout);
    };
    config.window_event_hook = [hook = wiring.on_window_event](lumova::shell::App& app,
                                                               lumova::shell::WindowEvent& e) {
        hook(app, e);
        if (std::getenv("LUMOVA_START_TRACE") &&
            e.kind == lumova::shell::WindowEvent::Kind::PageLoaded)
            std::fprintf(stderr, "%.1f %s loaded\n", ms_since_exec(), e.label.c_str());
        if (e.kind == lumova::shell::WindowEvent::Kind::PageLoaded &&
            ++loaded_pages == wanted_pages) {
            pages_loaded();
        }
    };
    auto context = lumova::lib::call_generated_context(lumova::lib::embedded_assets());
    context.identifier = "io.lumova.desktop.startbench";
    lumova::lib::hold_main_page(context);  // as the program does
    wanted_pages = static_cast<int>(context.windows.size());
    if (trace) std::fprintf(stderr, "%.1f build_shell\n", ms_since_exec());
    auto built = lumova::shell::build_shell(config, std::move(context));
    if (!built || !built->app) {
        return 1;
    }
    running = *built->app;
    const int code = built->app->run(wiring.on_run_event);
    std::fflush(nullptr);
    _exit(code);
}
