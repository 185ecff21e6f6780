#pragma once
// The assistant commands and the request runner: their captured files, site reading, tracking,
// usage and vocabulary.
#include "commands/assistant_hooks.hpp"
#include "commands/run/run.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The assistant commands' captured files and site reading.
commands::AssistantHooks assistant_hooks();
// The request runner's files, tracking, usage, vocabulary and the App's connectivity; the usage
// statistics tell `app`'s windows (held weakly).
commands::run::RunHooks run_hooks(const shell::App& app);

}  // namespace lumova::lib
