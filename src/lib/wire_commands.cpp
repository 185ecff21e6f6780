#include "lib/wire_commands.hpp"

#include "commands/dispatcher.hpp"

namespace lumova::lib {

// The engine module replaces this body with a look-up of its managed state.
bool engine_ready(const shell::App&) { return false; }

shell::CommandHandler command_dispatcher() {
    commands::set_engine_check(engine_ready);
    return commands::dispatch_command;
}

}  // namespace lumova::lib
