#pragma once
// Each subsystem's wiring has its own file, src/lib/wire_<area>.cpp; the composition root
// (wiring.cpp) runs them while the shell builds. Until a subsystem lands its file holds small
// stand-ins.
#include "commands/command_hooks.hpp"
#include "os/bar_hooks.hpp"

namespace lumova::lib {

os::BarHooks bar_hooks();                // the summon, the bar and the insertion (wire_bar.cpp)
commands::CommandHooks command_hooks();  // the command bodies (wire_command_hooks.cpp)
void wire_documents();  // copied file lists, the files' placement and their reading
void wire_actions();    // the assistant commands' files, tracking and site refresh
void wire_requests();   // the bar requests' size estimate for the placement

}  // namespace lumova::lib
