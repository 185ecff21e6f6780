#pragma once
// The command side as the shell gets it: the one dispatcher with its hooks into the start-up
// state, and the hooks the command bodies read from the app.
#include <memory>

#include "commands/assistant_hooks.hpp"
#include "commands/dispatcher.hpp"
#include "commands/engine_commands.hpp"
#include "commands/run/run.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// Whether an engine is managed for the commands that need one.
bool engine_ready(const shell::App& app);

// The program's dispatcher over the command table: rows that need the engine wait for a managed
// one, and a lane's reply counts as delivered once the GUI queue has passed it.
std::shared_ptr<commands::Dispatcher> program_dispatcher();
// A handler over a new program dispatcher, which the handler keeps alive.
shell::CommandHandler command_dispatcher();

// The assistant commands' captured files and site reading (wire_actions.cpp).
commands::AssistantHooks assistant_hooks();
// The request runner's files, tracking, usage, vocabulary and the App's connectivity
// (wire_actions.cpp); the usage statistics tell `app`'s windows (held weakly).
commands::run::RunHooks run_hooks(const shell::App& app);
// The placement's prompt estimate and files, with the App's offline flag (wire_requests.cpp).
commands::PlacementHooks placement_hooks(const shell::App& app);

}  // namespace lumova::lib
