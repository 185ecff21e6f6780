#include "lib/run_app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/backend.hpp"
#include "lib/context_thread.hpp"
#include "lib/generated_context.hpp"
#include "lib/probe.hpp"
#include "lib/wiring.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "util/allocator.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"

namespace lumova::lib {

void hold_main_page(shell::AppContext& context) {
    for (auto& w : context.windows) {
        if (w.label == util::names::main_window) w.page_after_first_paint = true;
    }
}

int run_app(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool probe = false;
    for (const auto& a : args) {
        probe = probe || a == "--probe-screen";
    }
    if (probe) {
        run_probe(argc, argv);
        return 0;
    }
    util::tune_allocator();  // before any thread starts
    // A summon while an instance runs: no context, no display, no GTK.
    if (auto status = launcher::hand_over_to_running_instance(std::string(app_identifier), args)) {
        return *status;
    }
    apply_gdk_backend_rule();
    apply_page_painting_rule();

    Wiring wiring = default_wiring();
    shell::ShellConfig config;
    config.argv = args;
    config.single_instance = true;  // 1
    config.on_second_instance = wiring.on_second_instance;
    config.autostart_args = {"--au-demarrage"};  // 2
    // 3 to 7 (updater, JSON stores, clipboard, dialogs, global shortcuts) take their defaults.
    config.register_state = wiring.register_state;      // 8
    config.command_handler = wiring.dispatcher;         // 9
    config.setup = wiring.setup;                        // 10
    config.window_event_hook = wiring.on_window_event;  // 11
    config.on_composited_changed = wiring.on_composited_changed;

    // 12: built on a thread of its own with a large stack.
    auto context = build_context_on_thread([assets = embedded_assets()]() mutable {
        return call_generated_context(std::move(assets));
    });
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return launch_failure_status;
    }

    hold_main_page(*context);
    auto built = shell::build_shell(std::move(config), std::move(*context));
    if (!built) {
        std::fputs(fmt::format("erreur au lancement de lumova: {}\n", built.error()).c_str(),
                   stderr);
        return launch_failure_status;
    }
    if (!built->app) {
        return built->forwarded_status;  // the running instance has our arguments
    }
    // Only a real instance looks its token up; a forwarding launch never gets here.
    util::spawn_blocking_detached([] { settings::prefetch_account_token(); });
    const int code = built->app->run(wiring.on_run_event);  // 13
    // Detached threads may still run: no static destructor may run beside them.
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace lumova::lib
