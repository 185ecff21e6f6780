#pragma once
// Rows whose bodies live in other modules: the engine, machine and placement rows, and the
// global shortcuts.
#include "commands/command.hpp"

namespace lumova::commands {

CommandResult engine_status_row(CommandCall& call);
CommandResult engine_prepare_row(CommandCall& call);
CommandResult remove_local_ai_row(CommandCall& call);
CommandResult restore_local_ai_row(CommandCall& call);
CommandResult local_ai_size_row(CommandCall& call);
CommandResult machine_info_row(CommandCall& call);
CommandResult machine_report_row(CommandCall& call);
CommandResult remeasure_machine_row(CommandCall& call);
CommandResult set_engine_mode_row(CommandCall& call);
CommandResult engine_placement_row(CommandCall& call);

// The global shortcuts bound from the stored accelerators.
CommandResult register_shortcuts_row(CommandCall& call);

}  // namespace lumova::commands
