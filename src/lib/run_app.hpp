#pragma once

namespace lumova::lib {

inline constexpr int launch_failure_status = 101;

// The process's life: the screen probe when any argument is --probe-screen, else the
// application. Returns the process's exit status.
int run_app(int argc, char** argv);

}  // namespace lumova::lib
