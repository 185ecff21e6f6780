#pragma once
// Wiring of the desktop portals: what the global shortcuts reach outside their target.
#include "shell/app.hpp"

namespace lumova::lib {

// Fills the shortcut hooks (summon, bar raise, dictation press and release). Call once, before
// the set-up step starts the global shortcuts.
void wire_portal(shell::App& app);
// The transfer server of each keyboard-access session; SIGPIPE ignored.
void wire_summon(shell::App& app);

}  // namespace lumova::lib
