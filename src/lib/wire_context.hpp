#pragma once
// The company-site context: the refresh bound to the running app, and the reading task.
#include "commands/assistant_hooks.hpp"
#include "context/refresh.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The refresh bound to this app: its settings' sites, its events, its Engine and its reading
// windows (the app held weakly).
context::RefreshHooks refresh_hooks(const shell::App& app);
// The delayed reading of the profile's sites with the refresh hooks managed on the app; nothing
// on an app built without them.
void schedule_context_refresh(shell::App& app);
// The site lines of the assistant commands' hooks; they read the refresh hooks managed on the
// app, and do nothing on an app built without them.
void wire_context(commands::AssistantHooks& hooks);

}  // namespace lumova::lib
