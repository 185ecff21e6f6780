#include "lib/wire_commands.hpp"

#include "commands/table.hpp"
#include "llm/engine/engine.hpp"
#include "shell/gui_thread.hpp"

namespace lumova::lib {

bool engine_ready(const shell::App& app) { return app.state<llm::Engine>() != nullptr; }

std::shared_ptr<commands::Dispatcher> program_dispatcher() {
    commands::DispatchHooks hooks;
    hooks.engine_ready = engine_ready;
    hooks.after_delivery = [](std::function<void()> fn) { shell::post_to_gui(std::move(fn)); };
    return std::make_shared<commands::Dispatcher>(commands::command_table(), std::move(hooks));
}

shell::CommandHandler command_dispatcher() {
    // Lane tasks hold their lane, not the dispatcher: whichever copy of the handler goes last,
    // a reply still running during the exit wait is answered.
    return [dispatcher = program_dispatcher()](shell::Invoke& call) {
        return dispatcher->dispatch(call);
    };
}

}  // namespace lumova::lib
