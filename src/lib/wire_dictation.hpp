#pragma once
// The dictation's hooks over the shell (events, the bar), the engine, the context's vocabulary,
// telemetry and the usage figures. The wiring builds the program's `dictation::Dictation` with
// them once, as the shell's state.
#include "dictation_session/session.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

dictation::DictationHooks dictation_hooks(const shell::App& app);

}  // namespace lumova::lib
