#pragma once
// Between the settings' accelerator strings and the portal's shortcut triggers (pure, fuzzed).
#include <optional>
#include <string>
#include <string_view>

namespace lumova::os::portal {

// One token in the portal's trigger form ("Alt" → "ALT", "K" → "k", "Space" → "space").
std::string trigger_token(std::string_view token);
// Every "+"-separated token through trigger_token, empty tokens kept in place.
std::string accelerator_to_trigger(std::string_view accelerator);
// "Ctrl", "Alt", "Shift" or "Super" for a modifier name of a trigger description, in any case.
std::optional<std::string> canonical_modifier(std::string_view name);
// The accelerator of a desktop's trigger description ("<Control><Alt>d", "Ctrl+Shift+F5").
std::optional<std::string> trigger_to_accelerator(std::string_view description);

}  // namespace lumova::os::portal
