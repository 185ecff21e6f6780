#pragma once
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace lumova::shell {

inline constexpr std::string_view builtin_prefix = "plugin:";

// Whether a page may call the built-in operation `operation` (its wire name, "plugin:" + group +
// "|" + name): the name must be in the set, the window's label one of the set's windows and the
// page of the application's own origin.
bool is_operation_allowed(const PermissionSet& set, std::string_view label, bool app_origin,
                          std::string_view operation);

// The rule for every call, application commands included: only the app's own windows, on the
// app's own origin, may call anything.
bool is_caller_trusted(const PermissionSet& set, std::string_view label, bool app_origin);

// The answer to a call that the calling page or window may not make, whoever refuses it.
inline constexpr const char* refused_call_text = "Appel refusé : cette page n'est pas autorisée.";

// The log line of a refusal: why and from which window, never what the call carried.
std::string refusal_log_line(std::string_view why, std::string_view label);

}  // namespace lumova::shell
