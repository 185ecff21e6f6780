#pragma once
// The App's offline flag for the command bodies.
#include "connectivity/connectivity.hpp"
#include "shell/app.hpp"

namespace lumova::commands {

// Online when the App manages no connectivity (tests, a bare App or one over no shell).
inline bool offline_of(const shell::App& app) {
    if (!app.impl()) return false;
    auto conn = app.state<const connectivity::Connectivity>();
    return conn && conn->is_offline();
}

}  // namespace lumova::commands
