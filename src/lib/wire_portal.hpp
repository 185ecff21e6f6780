#pragma once
// Wiring of the desktop portals: what the global shortcuts reach outside their target (the
// keyboard-access session's side is wire_summon.hpp).
#include "os/portal/shortcuts.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The shortcut hooks (summon, bar raise, dictation press and release), managed on the App
// before the set-up step starts the global shortcuts.
os::portal::ShortcutHooks shortcut_hooks();

}  // namespace lumova::lib
