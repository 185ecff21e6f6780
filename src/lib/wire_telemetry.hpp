#pragma once
// The error records and the diagnostics' sources as the running program makes them
// (wire_telemetry.cpp), for the engine, the dictation, the bar, the update and the set-up alike.
#include <string>

#include "diagnostics/diagnostics.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// What a report is made of besides the logs (the version, the microphones, the local server's
// key), managed on the App.
diagnostics::ReportSources report_sources(const shell::App& app);
// The App's sources; empty ones before they are managed or for an App over no shell.
diagnostics::ReportSources managed_report_sources(const shell::App& app);


// An error event; a pair the diagnostics watch for triggers a report.
void record_error_event(const shell::App& app, const std::string& area, const std::string& detail);
// A diagnostics report for `code` (with `detail` when not empty) from the App's report sources,
// telemetry permitting.
void trigger_diagnostics(const shell::App& app, const std::string& code, const std::string& detail);

}  // namespace lumova::lib
