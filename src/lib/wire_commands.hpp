#pragma once
// The command dispatcher as the shell gets it, with its hooks into the start-up state.
#include "shell/app.hpp"

namespace lumova::lib {

// Whether an engine is managed for the commands that need one. Stand-in until the engine
// registers its state: none yet.
bool engine_ready(const shell::App& app);

// Installs the hooks and gives the dispatcher of the command table.
shell::CommandHandler command_dispatcher();

}  // namespace lumova::lib
