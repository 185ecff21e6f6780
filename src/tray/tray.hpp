#pragma once
// The tray menu and the autostart switch behind its check item.
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace lumova::tray {

// True when autostart is on; false when off or when the facility fails.
bool is_autostart_enabled(shell::App& app);

// Switches autostart and ticks the tray's check item to match; the error is
// "Lancement à l'ouverture de session impossible à régler : {error}".
std::expected<void, std::string> set_autostart_enabled(shell::App& app, bool enabled);

// Gives the tray items the texts of the current UI language.
void retitle_tray(shell::App& app);

}  // namespace lumova::tray
