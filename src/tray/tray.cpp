#include "tray/tray.hpp"

namespace lumova::tray {

// Least forms; the start-up work completes them.
bool is_autostart_enabled(shell::App& app) {
    auto on = app.autostart_enabled();
    return on && *on;
}

std::expected<void, std::string> set_autostart_enabled(shell::App& app, bool enabled) {
    auto r = app.set_autostart(enabled);
    if (!r)
        return std::unexpected("Lancement à l'ouverture de session impossible à régler : " +
                               r.error());
    app.set_tray_item_checked("autostart", enabled);
    return {};
}

void retitle_tray(shell::App&) {}

}  // namespace lumova::tray
