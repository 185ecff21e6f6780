#pragma once
// Assistant, profile and suggestion commands: the profile, the site reading's state, the sending
// target, suggestions on and off, per-skill engines, the chips and the skills' choices.
#include "commands/command.hpp"
#include "settings/records.hpp"

namespace lumova::context {
struct Sheet;
}

namespace lumova::commands {

CommandResult set_profile(CommandCall& call);
CommandResult context_status(CommandCall& call);
CommandResult context_refresh(CommandCall& call);
CommandResult follow_accept(CommandCall& call);
CommandResult tab_suggestion_row(CommandCall& call);
CommandResult skill_choices(CommandCall& call);
CommandResult set_send_to(CommandCall& call);
CommandResult set_suggestion(CommandCall& call);
CommandResult set_skill_mode(CommandCall& call);
CommandResult follow_suggestion_row(CommandCall& call);

// The profile as it is stored: texts trimmed and cut, at most five non-empty sites.
settings::Profile normalize_profile(const settings::Profile& profile);

// The reply of context_status: the reading under way, its failure, or the stored sheet (none:
// never read).
Json context_status_json(bool reading, const std::optional<std::string>& error,
                         const context::Sheet* sheet);

// The record reader of the `follow` arguments.

}  // namespace lumova::commands
