#pragma once
// Settings and application commands: the settings view, the plain setters, the UI language,
// autostart and the link opener.
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace lumova::commands {

CommandResult get_settings(CommandCall& call);
CommandResult set_direct_insert(CommandCall& call);
CommandResult set_keep_in_clipboard(CommandCall& call);
CommandResult set_remote(CommandCall& call);
CommandResult app_language(CommandCall& call);
CommandResult set_language(CommandCall& call);
CommandResult get_autostart(CommandCall& call);
CommandResult set_autostart(CommandCall& call);
CommandResult open_url(CommandCall& call);

// The settings view: the 27 keys in declaration order, tokens masked, then
// shortcutManagedBySystem, shortcutSettingsOpenable and offline (the flag given).
Json settings_view(bool offline);

// The reply of app_language: the language in use and the desktop's.
Json language_reply(std::string_view language, std::string_view system);

// Whether a regular file named gnome-control-center sits in a folder of PATH (an empty entry
// meaning the working folder).
bool shortcut_settings_openable(const char* path_variable);

// The text a page gets in place of a token it may only test for blankness.
inline constexpr std::string_view masked_token = "masqué";

// Whether open_url lets this address go to the opener (the prefixes, then for plain http the
// parsed host: exactly 127.0.0.1 or localhost, no user part).
bool is_openable_url(std::string_view url);

// The support address of the mailto prefix (a build setting).
std::string_view support_email();

}  // namespace lumova::commands
