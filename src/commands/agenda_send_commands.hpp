#pragma once
// The agenda and sending rows: a proposal from a text, its opening, a result sent as a draft.
#include "commands/command.hpp"

namespace lumova::commands {

CommandResult agenda_prepare_row(CommandCall& call);
CommandResult agenda_open_row(CommandCall& call);
CommandResult send_to_row(CommandCall& call);

// The record reader of the `event` argument.
std::expected<std::any, std::string> read_event_arg(const Json& v);

}  // namespace lumova::commands
