#include "lib/wiring.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "lib/wire_commands.hpp"

namespace lumova::lib {

void hide_main_on_close(shell::App& app, shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::CloseRequested && event.label == "main") {
        event.prevent_close();
        app.window("main").hide();
    }
}

Wiring default_wiring() {
    Wiring w;
    w.on_second_instance = [](shell::App&, std::vector<std::string> args, std::string) {
        std::fputs(
            fmt::format("lumova: second lancement reçu : {}\n", fmt::join(args, " ")).c_str(),
            stderr);
    };
    w.dispatcher = command_dispatcher();
    w.setup = [](shell::App& app) {
        std::fputs(
            fmt::format("lumova: démarré, version {}\n", app.context().package.version).c_str(),
            stderr);
    };
    w.on_window_event = hide_main_on_close;
    return w;
}

}  // namespace lumova::lib
