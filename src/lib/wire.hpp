#pragma once
// Each subsystem reached through hooks is wired by its own file, src/lib/wire_<area>.cpp. Until a
// subsystem lands its file holds small stand-ins.

namespace lumova::lib {

void wire_engine();       // the local engine
void wire_maintenance();  // telemetry, statistics, diagnostics, updates, account
void wire_assistant();    // the company-site context and the user's activity
void wire_documents();    // the captured files

// All of the above, once before the shell is built.
void wire_hooks();

}  // namespace lumova::lib
