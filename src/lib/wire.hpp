#pragma once
// Each subsystem's wiring has its own file, src/lib/wire_<area>.cpp; the composition root
// (wiring.cpp) runs them while the shell builds.
#include "commands/command_hooks.hpp"
#include "os/bar_hooks.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

os::BarHooks bar_hooks();                // the summon, the bar and the insertion (wire_bar.cpp)
commands::CommandHooks command_hooks();  // the command bodies (wire_command_hooks.cpp)
void wire_documents();  // copied file lists, the files' placement and their reading
// The assistant commands' files, tracking and site refresh; the usage goes to `app`'s windows.
void wire_actions(const shell::App& app);
void wire_requests();  // the bar requests' size estimate for the placement

}  // namespace lumova::lib
