#pragma once
// The bar's, the guide's and the insertion's commands.
#include <any>
#include <expected>
#include <string>

#include "commands/command.hpp"

namespace lumova::commands {

CommandResult welcome_shown(CommandCall& call);
CommandResult open_welcome(CommandCall& call);
CommandResult finish_welcome(CommandCall& call);
CommandResult popup_ready(CommandCall& call);
// The page drew the view it was asked for (`seq`, the ask of `lumova-draw`).
CommandResult bar_drawn(CommandCall& call);
CommandResult guide_step(CommandCall& call);
CommandResult skip_guide(CommandCall& call);
CommandResult restart_guide(CommandCall& call);
CommandResult hide_toast(CommandCall& call);  // also `finish_guide`
CommandResult bar_glass(CommandCall& call);
CommandResult resize_bar(CommandCall& call);
CommandResult open_practice(CommandCall& call);
CommandResult set_shortcut(CommandCall& call);
CommandResult insert_result(CommandCall& call);
CommandResult follow_dismiss(CommandCall& call);

// Record readers of the `follow` and `key` arguments.
std::expected<std::any, std::string> read_follow_arg(const Json& v);
std::expected<std::any, std::string> read_typed_key_arg(const Json& v);

}  // namespace lumova::commands
