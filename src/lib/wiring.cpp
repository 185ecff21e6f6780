#include "lib/wiring.hpp"

#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "lib/wire.hpp"
#include "lib/wire_portal.hpp"

namespace lumova::lib {

bool dispatch_demo_command(shell::Invoke& call) {
    if (call.command == "demo_ping") {
        call.reply.resolve(shell::Json{{"pong", true}, {"window", call.label}});
        return true;
    }
    return false;
}

void wire_hooks() {
    wire_engine();
    wire_maintenance();
    wire_assistant();
    wire_documents();
}

Wiring default_wiring() {
    wire_hooks();
    Wiring w;
    w.on_second_instance = on_second_instance;
    w.dispatcher = dispatch_demo_command;
    w.setup = [](shell::App& app) {
        wire_portal(app);
        setup_app(app);
    };
    w.on_window_event = on_main_window_event;
    w.on_run_event = on_run_event;
    return w;
}

}  // namespace lumova::lib
