#pragma once
// Wiring of the desktop portals: what the global shortcuts and the keyboard-access session reach
// outside their targets.
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The shortcut hooks (summon, bar raise, dictation press and release), managed on the App
// before the set-up step starts the global shortcuts.
os::portal::ShortcutHooks shortcut_hooks();
// The transfer server of each keyboard-access session, managed on the App.
os::portal::SessionHooks session_hooks();
// SIGPIPE ignored, before any session serves a paste.
void wire_summon(shell::App& app);

}  // namespace lumova::lib
