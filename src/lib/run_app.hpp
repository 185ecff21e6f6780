#pragma once

#include "launcher/hand_over.hpp"
#include "shell/app_context.hpp"

namespace lumova::lib {

using launcher::launch_failure_status;

// The process's life: the screen probe when any argument is --probe-screen, else the
// application. Returns the process's exit status.
int run_app(int argc, char** argv);

// The main window's page waits for the first window's paint: a second web process starting
// beside the bar's would slow the bar's first frame.
void hold_main_page(shell::AppContext& context);

}  // namespace lumova::lib
