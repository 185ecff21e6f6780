#pragma once
// The company-site context: the refresh bound to the running app, and the reading task.
#include "commands/assistant_services.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// Binds the refresh to this app (its events, its Engine, its reading windows); idempotent.
void bind_context(const shell::App& app);
// The delayed reading of the profile's sites, bound to this app.
void schedule_context_refresh(shell::App& app);
// The site lines of the assistant commands' services.
void wire_context(commands::AssistantServices& services);

}  // namespace lumova::lib
