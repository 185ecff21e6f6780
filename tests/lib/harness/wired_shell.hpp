#pragma once
// The shell as the program builds it, with the real wiring, for the page tests: one process, no
// single-instance name, an identifier of the test's own so tests never meet on the bus.
#include <expected>
#include <string>

#include "lib/generated_context.hpp"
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

}  // namespace lumova::test
