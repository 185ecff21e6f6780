#pragma once
// The handlers the shell calls while the application runs: run events (an orderly exit), window
// events (closing only hides), and a later launch of the program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace lumova::lib {

// How long an exit request waits for the clipboard watcher, looking at it every step.
inline constexpr std::chrono::milliseconds watcher_stop_limit{1500};
inline constexpr std::chrono::milliseconds watcher_stop_step{20};

// The calls of the exit, replaceable so that tests can watch them; the defaults call telemetry
// and the engine directly. An empty one is skipped.
struct ExitSteps {
    std::function<std::uint64_t()> pending_telemetry;  // unset: none pending
    std::function<void(shell::App&)> flush_telemetry;
    std::function<void(shell::App&)> stop_engine_server;
};
ExitSteps default_exit_steps();

// An exit request with a code sets the exiting flag and waits for the watcher; the exit flushes
// telemetry (when on and events are pending) and stops the local server.
void on_run_event(shell::App& app, shell::RunEvent& event);
void on_run_event(shell::App& app, shell::RunEvent& event, const ExitSteps& steps);

// Closing the main window hides it; closing the bar hides it as dismissing it does, so that it
// can be shown again. Everything else keeps the shell's default.
void on_main_window_event(shell::App& app, shell::WindowEvent& event);

// `--correct` in any position starts a correction summon on a thread of its own; anything else
// opens the bar empty (or the guide or welcome before onboarding).
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace lumova::lib
