#pragma once
// The dispatcher's own bodies: the main window, the skill list, the dictation setters and the
// desktop's shortcut settings.
#include "commands/command.hpp"

namespace lumova::commands {

CommandResult open_main(CommandCall& call);
CommandResult list_skills(CommandCall& call);
CommandResult set_dictation_silence(CommandCall& call);
CommandResult set_dictation_direct_insert(CommandCall& call);
CommandResult open_shortcut_settings(CommandCall& call);

}  // namespace lumova::commands
