#pragma once
// The shell as the program builds it, with the real wiring, for the page tests: one process, no
// single-instance name, an identifier of the test's own so tests never meet on the bus.
#include <expected>
#include <memory>
#include <string>

#include "lib/generated_context.hpp"
#include "lib/wire_actions.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wire_requests.hpp"
#include "lib/wiring.hpp"
#include "shell/app.hpp"

namespace lumova::test {

// Every command reaches `handler`, the wiring's dispatcher when none is given.
inline std::expected<shell::App, std::string> build_wired_shell(
    const lib::Wiring& wiring, lib::EmbeddedAssets assets, std::string program,
    std::string identifier, shell::CommandHandler handler = {}) {
    shell::ShellConfig config;
    config.argv = {std::move(program)};
    config.single_instance = false;
    config.register_state = wiring.register_state;
    config.command_handler = handler ? std::move(handler) : wiring.dispatcher;
    config.window_event_hook = wiring.on_window_event;
    auto context = lib::assemble_app_context(std::move(assets));
    context.identifier = std::move(identifier);
    auto built = shell::build_shell(std::move(config), std::move(context));
    if (!built) return std::unexpected(built.error());
    return *built->app;
}

// Only the files' lines of the commands' hooks, as the program wires them: the reading of a
// request's files and their placement.
inline void manage_files_hooks(shell::App& app) {
    commands::run::RunHooks run;
    run.read_request_files = lib::run_hooks(app).read_request_files;
    app.manage(std::make_shared<const commands::run::RunHooks>(std::move(run)));
    commands::PlacementHooks placement;
    placement.place_files = lib::placement_hooks(app).place_files;
    app.manage(std::make_shared<const commands::PlacementHooks>(std::move(placement)));
}

}  // namespace lumova::test
