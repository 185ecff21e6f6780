#pragma once
// The company-site context: the refresh bound to the running app, and the reading task.
#include "commands/assistant_services.hpp"
#include "os/hooks.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// Binds the refresh to this app (its events, its Engine, its reading windows); idempotent.
void bind_context(const shell::App& app);
// The site lines of the two hook sets.
void wire_context(os::AssistantHooks& hooks);
void wire_context(commands::AssistantServices& services);

}  // namespace lumova::lib
