#pragma once
// Each subsystem's wiring has its own file, src/lib/wire_<area>.cpp; the composition root
// (wiring.cpp) runs them while the shell builds.
#include "commands/command_hooks.hpp"
#include "os/bar_hooks.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

os::BarHooks bar_hooks();                // the summon, the bar and the insertion (wire_bar.cpp)
commands::CommandHooks command_hooks();  // the command bodies (wire_command_hooks.cpp)

}  // namespace lumova::lib
