#pragma once
// The bar window (label `popup`) and the main window, as the rest of the core drives them.
#include "shell/app.hpp"

namespace lumova::os {

// Shows, unminimizes and focuses the main window (nothing without one).
void show_main_window(shell::App& app);

// Hides the bar, or shows the guide's selection step while the user is not onboarded.
void dismiss_popup(shell::App& app);

}  // namespace lumova::os
