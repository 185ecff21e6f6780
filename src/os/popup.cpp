#include "os/popup.hpp"

namespace lumova::os {

// Least forms; the start-up work completes them.
void show_main_window(shell::App& app) {
    auto w = app.window("main");
    w.show();
    w.unminimize();
    w.focus();
}

void dismiss_popup(shell::App& app) { app.window("popup").hide(); }

}  // namespace lumova::os
