#pragma once
// The one shape of the settings setters: change one key under the settings lock and save;
// answer null, or the save's error text.
#include <functional>

#include "commands/command.hpp"
#include "settings/settings.hpp"

namespace lumova::commands {

CommandResult change_setting(const std::function<void(settings::Settings&)>& change);

}  // namespace lumova::commands
