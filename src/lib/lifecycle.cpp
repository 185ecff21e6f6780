/*
 * Reacts to what the shell reports while the program runs. Leaving takes two events: the request
 * stops the clipboard watcher, and the later exit deals with telemetry and the engine server
 * through replaceable steps. Close requests become hides, and a second launch looks for one flag
 * to choose between a correction and the plain summon.
 */
#include "lib/lifecycle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "lib/wire_engine.hpp"
#include "lib/wire_maintenance.hpp"
#include "log/log.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "telemetry/install.hpp"
#include "telemetry/queue.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"

namespace lumova::lib {

ExitSteps default_exit_steps() {
    ExitSteps s;
    s.pending_telemetry = [] { return telemetry::pending_telemetry(); };
    s.flush_telemetry = flush_telemetry;
    s.stop_engine_server = [](shell::App& app) { (void)stop_engine_server(app); };
    return s;
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
    on_run_event(app, event, default_exit_steps());
}

void on_run_event(shell::App& app, shell::RunEvent& event, const ExitSteps& steps) {
    using Kind = shell::RunEvent::Kind;
    // A request without an exit code matches neither branch, so nothing is done for it here.
    if (event.kind == Kind::ExitRequested && event.exit_code) {
        // The flag is raised before the wake, so that a woken watcher can already see it.
        os::exiting().exchange(true);
        os::wake_clipboard_watcher();
        const auto start = std::chrono::steady_clock::now();
        while (os::watcher_running().load()) {
            // The wait is bounded: 1500 ms in steps of 20 ms makes about 75 looks at most, then
            // the exit goes on even if the watcher still runs.
            if (std::chrono::steady_clock::now() - start >= watcher_stop_limit) break;
            std::this_thread::sleep_for(watcher_stop_step);
        }
        return;
    }
    if (event.kind == Kind::Exit) {
        if (telemetry::telemetry_enabled()) {
            const std::uint64_t pending = steps.pending_telemetry ? steps.pending_telemetry() : 0;
            if (pending != 0 && steps.flush_telemetry) steps.flush_telemetry(app);
        }
        if (steps.stop_engine_server) steps.stop_engine_server(app);
    }
}

void on_main_window_event(shell::App& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    if (event.label == util::names::main_window) {
        event.prevent_close();
        app.window(util::names::main_window).hide();
    } else if (event.label == util::names::popup_window) {
        // Letting the window manager destroy the bar would leave no bar for the rest of the run.
        event.prevent_close();
        os::dismiss_popup(app);
    }
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
    if (std::find(args.begin(), args.end(), "--correct") != args.end()) {
        try {
            // The thread is detached and can outlive this call, so it takes its own copy of app.
            // The catch below covers a thread that could not be created; an exception thrown on
            // the new thread would not reach it.
            std::thread([app]() mutable {
                util::thread_body([&] { os::run_summon(app); });
            }).detach();
        } catch (const std::system_error& e) {
            log::log_line(fmt::format("Correction impossible à lancer : {}", e.what()));
        }
        return;
    }
    os::summon_assistant(app);
}

}  // namespace lumova::lib
