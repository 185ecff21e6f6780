#pragma once
// Fills the dictation's hooks from the bar, the engine and the maintenance and assistant hooks.
// Call once, before the first dictation.
#include "shell/app.hpp"

namespace lumova::lib {

void wire_dictation(shell::App& app);

}  // namespace lumova::lib
