#pragma once
// The summon's side of the keyboard-access sessions: the clipboard offer's transfer server and
// the process settings a paste needs.
#include "os/portal/session.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The transfer server of each keyboard-access session, managed on the App.
os::portal::SessionHooks session_hooks();
// SIGPIPE ignored, before any session serves a paste.
void wire_summon(shell::App& app);

}  // namespace lumova::lib
