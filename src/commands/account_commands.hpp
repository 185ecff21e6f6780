#pragma once
// The account, update-status and usage-tracking rows, and the bar's dismissal.
#include <string>

#include "commands/command.hpp"

namespace lumova::commands {

CommandResult account_request_code_cmd(CommandCall& call);
CommandResult account_verify_cmd(CommandCall& call);
CommandResult account_logout_cmd(CommandCall& call);
CommandResult account_refresh_cmd(CommandCall& call);
CommandResult update_status(CommandCall& call);
CommandResult install_id(CommandCall& call);
CommandResult track_view(CommandCall& call);
CommandResult track_copy(CommandCall& call);
CommandResult track_suggestion(CommandCall& call);
CommandResult hide_popup(CommandCall& call);

// The telemetry page of the main window's view last reported ("accueil" at start).
std::string last_main_page();
// The page of a view name of the main window, empty for a view outside the table.
std::string page_of_view(std::string_view view);

}  // namespace lumova::commands
