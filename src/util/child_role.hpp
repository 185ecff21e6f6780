#pragma once
// Work this program hands to a child of its own, where the kernel can bound it (processor time)
// and end it without harm to the rest: the child is this same executable started as
// `<executable> --lumova-role <name> <args…>`, and main gives it to the role before anything else.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.hpp"

namespace lumova::util {

inline constexpr std::string_view child_role_flag = "--lumova-role";

// The role's work on its arguments; its result is the child's exit code.
using RoleMain = int (*)(const std::vector<std::string>& args);

// From a namespace-scope initializer of the module doing the work, so that every executable
// linking that work knows the role.
bool register_child_role(std::string_view name, RoleMain main);

// First thing in main: when this process was started for a known role, runs it and ends the
// process with its code; otherwise returns.
void run_child_role_if_asked(int argc, char** argv);

// For a role's work: this process's address space may grow by at most `bytes` past what it maps
// now (its image and libraries), so that a reader that would take more fails an allocation
// instead of filling the machine's memory. False when the limit could not be set.
bool limit_address_space_growth(std::uint64_t bytes);

// The command that starts this executable for the role.
Command child_role_command(std::string_view name, std::vector<std::string> args);

}  // namespace lumova::util
