#pragma once
// Each subsystem reached through hooks is wired by its own file, src/lib/wire_<area>.cpp. Until a
// subsystem lands its file holds small stand-ins.
#include "shell/app.hpp"

namespace lumova::lib {

void wire_engine();       // the local engine
void wire_maintenance();  // telemetry, statistics, diagnostics, updates, account
void wire_assistant();    // the company-site context and the user's activity
void wire_documents();    // the captured files
// The assistant commands' files, tracking and site refresh; the usage goes to `app`'s windows.
void wire_actions(const shell::App& app);
void wire_requests();  // the bar requests' size estimate for the placement

// All of the above but wire_actions, once before the shell is built.
void wire_hooks();

}  // namespace lumova::lib
