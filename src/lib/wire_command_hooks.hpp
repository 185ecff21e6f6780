#pragma once
// What the command bodies are lent: the usage records and the site context's refresh.
#include "commands/command_hooks.hpp"

namespace lumova::lib {

// The command bodies' hooks, managed on the App by the composition root.
commands::CommandHooks command_hooks();

}  // namespace lumova::lib
