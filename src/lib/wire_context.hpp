#pragma once
// The company-site context: the refresh bound to the running app, and the reading task.
#include "commands/assistant_hooks.hpp"
#include "context/refresh.hpp"
#include "os/hooks.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The refresh bound to this app: its settings' sites, its events, its Engine and its reading
// windows (the app held weakly).
context::RefreshHooks refresh_hooks(const shell::App& app);
// The site lines of the two hook sets; both read the refresh hooks managed on the app, and
// do nothing on an app built without them.
void wire_context(os::AssistantHooks& hooks);
void wire_context(commands::AssistantHooks& hooks);

}  // namespace lumova::lib
