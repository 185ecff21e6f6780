#pragma once
// The tray menu, its handlers and the autostart switch behind its check item.
#include <expected>
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace lumova::tray {

// Managed state: the ids of the plain items, so that a language change can retitle them.
struct TrayItems {
    std::string open = "open";
    std::string quit = "quit";
};
// Managed state: the id of the check item, so that a successful switch can tick it.
struct AutostartItem {
    std::string autostart = "autostart";
};

// Builds the tray ("Ouvrir lumova", "Lancer à l'ouverture de session", a separator, "Quitter
// lumova"); a failure is logged once and leaves no tray. The icon is made on the GUI thread once
// its picture is written on the start's file lane (below), so the call returns at once.
void build_tray(shell::App& app);

// The menu handler: open shows the main window, autostart follows its check mark, quit exits
// with code 0; any other id does nothing.
void on_tray_menu_event(shell::App& app, const std::string& item_id);

// An event of the icon itself. The indicator delivers menu activations only, so nothing calls
// this today; the rule is kept for an icon that reports clicks.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class State { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    State state = State::Up;
};
// A released left click opens the main window; nothing else does.
bool tray_icon_event_opens_main(const TrayIconEvent& event);
void on_tray_icon_event(shell::App& app, const TrayIconEvent& event);

// True when autostart is on; false when off or when the facility fails.
bool is_autostart_enabled(shell::App& app);

// Switches autostart and ticks the tray's check item to match; the error is
// "Lancement à l'ouverture de session impossible à régler : {error}".
std::expected<void, std::string> set_autostart_enabled(shell::App& app, bool enabled);

// The start's own file writes (menu entries, the autostart entry), in the order posted, one at a
// time on the blocking pool: their synced writes would hold the GUI thread and the first paint.
void post_start_file_write(std::function<void()> write);
// Returns once every write posted before the call has run. Readers and writers of the same
// files call it first, so they see the start's writes done; never on the GUI thread.
void wait_start_file_writes();

// Gives the tray items the texts of the current UI language.
void retitle_tray(shell::App& app);

}  // namespace lumova::tray
