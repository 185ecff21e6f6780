#include "lib/wire_commands.hpp"

#include "commands/dispatcher.hpp"
#include "llm/engine/engine.hpp"

namespace lumova::lib {

bool engine_ready(const shell::App& app) { return app.state<llm::Engine>() != nullptr; }

shell::CommandHandler command_dispatcher() {
    commands::set_engine_check(engine_ready);
    return commands::dispatch_command;
}

}  // namespace lumova::lib
