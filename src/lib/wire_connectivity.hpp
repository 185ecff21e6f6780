#pragma once
// The program's one `connectivity::Connectivity`: built by the wiring with its reporting and
// managed on the App; the hooks of the other areas reach it through the App.
#include <functional>

#include "connectivity/connectivity.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// Each change of the flag goes to the App's windows (`settings-changed`) and a move to offline to
// the error record. Holds the App weakly: the object is the App's own state.
connectivity::Reporting connectivity_reporting(const shell::App& app);

// The App's object, looked up at each call (the App held weakly): its flag, online when the App
// is gone or manages none; its probe, then none.
std::function<bool()> offline_check(const shell::App& app);
std::function<void()> connectivity_probe(const shell::App& app);

}  // namespace lumova::lib
