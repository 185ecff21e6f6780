/*
 * Decides whether a page may call into the shell: the operation check starts with the caller
 * check, so an unlisted window or foreign origin is refused before the name is examined.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

namespace lumova::shell {

std::string refusal_log_line(std::string_view why, std::string_view label) {
    return fmt::format("Appel refusé ({}) depuis la fenêtre « {} ».", why, label);
}

bool is_caller_trusted(const PermissionSet& set, std::string_view label, bool app_origin) {
    return app_origin && set.windows.contains(std::string(label));
}

bool is_operation_allowed(const PermissionSet& set, std::string_view label, bool app_origin,
                          std::string_view operation) {
    // An entry of the set lacking the prefix still matches nothing here.
    return is_caller_trusted(set, label, app_origin) && operation.starts_with(builtin_prefix) &&
           set.operations.contains(operation);
}

}  // namespace lumova::shell
