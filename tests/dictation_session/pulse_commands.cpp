// The command rows through the program's dispatcher, for the microphone tests (kept apart: the
// command tests' helpers and the engine tests' share names).
#include "commands/support.hpp"
#include "shell/app_impl.hpp"
#include "shell/tray.hpp"

namespace lumova::dictation::testing {

shell::App state_only_app() { return shell::App(std::make_shared<shell::AppImpl>()); }

std::optional<commands::CommandResult> run_command(const shell::App& app, const std::string& name,
                                                   shell::Json args) {
    auto& d = test::table_dispatcher();
    test::Answers answers;
    shell::Invoke inv{app.impl(),      name,
                      std::move(args), test::caller_of(d, name),
                      "jeton",         shell::Reply(nullptr)};
    if (!d.dispatch(inv, answers.responder(0))) return std::nullopt;
    if (!answers.wait_for(1)) return commands::CommandResult(std::unexpected("pas de réponse"));
    return answers.got().front().second;
}

}  // namespace lumova::dictation::testing
