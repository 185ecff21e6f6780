#pragma once
// What the process entry hands the shell: the second-launch handler, the managed state, the
// command dispatcher, the set-up step, the window-event hook and the run-event handler. Later
// modules replace the stand-ins here with the real ones.
#include <functional>

#include "shell/app.hpp"

namespace lumova::lib {

struct Wiring {
    shell::SecondInstanceHandler on_second_instance;
    std::function<void(shell::App&)> register_state;
    shell::CommandHandler dispatcher;
    std::function<void(shell::App&)> setup;
    shell::WindowEventHook on_window_event;
    shell::RunEventHandler on_run_event;
};

Wiring default_wiring();

// Closing the main window only hides it; every other window keeps the default.
void hide_main_on_close(shell::App& app, shell::WindowEvent& event);

}  // namespace lumova::lib
