#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::lib {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The value GDK_BACKEND must be given before GTK starts, or nullopt to leave the environment as
// it is: "x11" when GDK_BACKEND is unset and DISPLAY is set (to anything, even empty).
std::optional<std::string> gdk_backend_to_set(const EnvLookup& env);

// Applies the rule to this process's environment.
void apply_gdk_backend_rule();

}  // namespace lumova::lib
