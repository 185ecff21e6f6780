#pragma once
// The command side as the shell gets it: the one dispatcher with its hooks into the start-up
// state (the hooks the command bodies read from the app are wire_actions.hpp, wire_requests.hpp
// and wire_command_hooks.hpp).
#include <memory>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// Whether an engine is managed for the commands that need one.
bool engine_ready(const shell::App& app);

// The program's dispatcher over the command table: rows that need the engine wait for a managed
// one, and a lane's reply counts as delivered once the GUI queue has passed it.
std::shared_ptr<commands::Dispatcher> program_dispatcher();
// A handler over a new program dispatcher, which the handler keeps alive.
shell::CommandHandler command_dispatcher();

}  // namespace lumova::lib
