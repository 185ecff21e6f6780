#pragma once
// The engine, machine and placement rows: the table's calls handed to the engine's bodies.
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

}  // namespace lumova::commands
