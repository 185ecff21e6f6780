#pragma once
// The self-update's services as the running program fills them (wire_maintenance.cpp), open to
// the end-to-end tests that drive them against loopback stand-ins.
#include <filesystem>

#include "shell/app.hpp"
#include "updates/task.hpp"

namespace lumova::lib {

// The update task's services over the running application.
updates::UpdateServices update_services(shell::App& app);

// The relaunch's services: global shortcuts stopped, the single-instance name released, the
// new version started from $APPIMAGE or from `recorded` (the executable recorded before the
// installation); `end_process` ends this process at once.
updates::RelaunchServices relaunch_services(shell::App app, std::filesystem::path recorded);

}  // namespace lumova::lib
