#pragma once
// The placement of the bar's requests: what it reads of the prompt, the files and the App.
#include "commands/engine_commands.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The placement's prompt estimate and files, with the App's offline flag.
commands::PlacementHooks placement_hooks(const shell::App& app);

}  // namespace lumova::lib
