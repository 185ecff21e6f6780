#pragma once
// An App over a shell that has no display, no windows and no loop: enough to hand a consumer its
// managed state in a test that runs no GTK.
#include <memory>

#include "shell/app.hpp"
#include "shell/app_impl.hpp"
#include "shell/tray.hpp"

namespace lumova::test {

inline shell::App bare_app() { return shell::App(std::make_shared<shell::AppImpl>()); }

}  // namespace lumova::test
