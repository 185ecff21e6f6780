#pragma once
// Fills the dictation's hooks from the bar, the engine, telemetry and the site context.
// Call once, before the first dictation.
#include "shell/app.hpp"

namespace lumova::lib {

void wire_dictation(shell::App& app);

}  // namespace lumova::lib
