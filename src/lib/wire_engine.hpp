#pragma once
// The local engine in the running program: one `Engine` registered as the shell's managed state,
// its host filled from the shell (events, the bar's visibility) and from the hooks of the
// desktop and maintenance modules, and the engine's entry points for the set-up step, the summon
// and the exit.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "llm/engine/engine.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// What other modules lend the engine; an empty hook keeps its stand-in.
struct EngineWiringHooks {
    // Shows the bar in toast mode (the desktop module's show_popup).
    std::function<void(shell::App&)> show_toast;
    // Telemetry (the maintenance module); stand-ins: nothing, and a log line for errors.
    std::function<void(shell::App&, std::string_view event, nlohmann::ordered_json properties)>
        record_event;
    std::function<void(shell::App&, std::string_view area, std::string_view detail)>
        record_error_event;
    std::function<void(shell::App&)> account_refresh_debounced;
};

// Events of the core to the shell's windows; a window that does not exist receives nothing.
std::shared_ptr<util::EventSink> app_event_sink(const shell::App& app);

// The host of the engine over this app and these hooks.
llm::EngineHost engine_host(const shell::App& app, EngineWiringHooks hooks = {});

// The hooks the running program lends the engine: the bar's toast and the maintenance records.
EngineWiringHooks engine_wiring_hooks();

// Registers the Engine (once) and gives it.
std::shared_ptr<llm::Engine> wire_engine(shell::App& app, EngineWiringHooks hooks = {});

// Entry points for the other modules' hooks. Without a registered Engine they do nothing.
void spawn_engine_start(shell::App& app);   // set-up step
void ensure_local_engine(shell::App& app);  // summon
bool stop_engine_server(shell::App& app);   // exit
double ensure_ram_gb();

}  // namespace lumova::lib
