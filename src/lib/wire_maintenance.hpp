#pragma once
// The telemetry record, events and queue, the diagnostics reports and the self-update as the
// running program calls them (wire_maintenance.cpp); the update's services are open to the
// end-to-end tests that drive them against loopback stand-ins. The diagnostics' sources, the
// dictation tracking's and the account's hooks are built once at start.
#include <filesystem>
#include <functional>
#include <string>

#include "account/account.hpp"
#include "diagnostics/diagnostics.hpp"
#include "shell/app.hpp"
#include "telemetry/install.hpp"
#include "telemetry/tracking.hpp"
#include "updates/task.hpp"

namespace lumova::lib {

// The update task's services over the running application.
updates::UpdateServices update_services(shell::App& app);

// The relaunch's services: global shortcuts stopped, the single-instance name released, the
// new version started from $APPIMAGE or from `recorded` (the executable recorded before the
// installation); `end_process` ends this process at once.
updates::RelaunchServices relaunch_services(shell::App app, std::filesystem::path recorded);

// An empty dictation reported to the diagnostics with the App's sources.
telemetry::TrackingHooks tracking_hooks(const shell::App& app);

// The compte_cree event to the telemetry, the token out of the settings' kept-aside copies;
// managed on the App.
account::AccountHooks account_hooks();

// The update task, once per process (a log line when no feed is configured).
void spawn_update_task(shell::App& app);

// Runs `change` on the installation part of the telemetry state under the state's lock, then
// writes the state back.
void update_telemetry_state(const std::function<void(telemetry::InstallRecord&)>& change);
// The queue's pending events sent now, telemetry permitting.
void flush_telemetry(shell::App& app);
// The senders' loops, telemetry permitting.
void spawn_telemetry_sender(shell::App& app);
void spawn_diagnostics_sender(shell::App& app);

}  // namespace lumova::lib
