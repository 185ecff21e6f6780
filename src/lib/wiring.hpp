#pragma once
// What the process entry hands the shell: the second-launch handler, the managed state, the
// command dispatcher, the set-up step, the window-event hook and the run-event handler.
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
    std::function<void(shell::App&)> on_composited_changed;
};

// The handlers; `register_state` wires the subsystems (wire_<area>.cpp) while the shell builds.
Wiring default_wiring();

// What `register_state` composes before it registers the engine: the subsystems' wiring and the
// hooks managed on `app` (a start measured without an engine takes only this).
void wire_app(shell::App& app);

}  // namespace lumova::lib
