// The command rows through the program's dispatcher, for the microphone tests (kept apart: the
// command tests' helpers and the engine tests' share names).
#include "commands/support.hpp"

namespace lumova::dictation::testing {

std::optional<commands::CommandResult> run_command(const std::string& name, shell::Json args) {
    return test::call(test::table_dispatcher(), name, std::move(args));
}

}  // namespace lumova::dictation::testing
