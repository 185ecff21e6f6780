#pragma once
// The request runner: one bar request answered on a channel, with its checks and telemetry.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "llm/engine/engine.hpp"
#include "llm_wire/run_update.hpp"
#include "routing/select.hpp"
#include "settings/settings.hpp"
#include "skills/request.hpp"
#include "skills/skill.hpp"
#include "telemetry/action_context.hpp"

namespace lumova::commands::run {

std::expected<skills::Message, std::string> read_message(const Json& v);
std::expected<std::vector<skills::Message>, std::string> deserialize_history(const Json& v);
std::expected<skills::Request, std::string> read_request(const Json& v);
// The keys the two readers know.
std::vector<std::string_view> message_keys();
std::vector<std::string_view> request_keys();
// The record reader of the `request` argument.
std::expected<std::any, std::string> read_request_arg(const Json& v);

// Every update of one run goes through here: the context learns the first answer and the engines,
// then the message is serialised and sent; a failure to send is ignored.
llm::RunSink run_event_sink(std::shared_ptr<telemetry::ActionContext> context,
                            std::function<void(std::string)> send);

struct FilesAnswer {
    std::string answer;
    std::size_t words = 0;
    std::size_t parts = 0;
    bool local = false;
};

// What a run needs of parts that land elsewhere, built once by the wiring and managed on the
// app; unset entries do nothing (files: none there).
struct RunHooks {
    // The files of a request, read with the skill the run found (none for a free request).
    std::function<std::expected<FilesAnswer, std::string>(
        const llm::RunSink&, llm::Engine&, const settings::Settings&, const skills::Request&,
        const skills::Skill*)>
        read_request_files;
    // Tracking: the context of a first turn, the pending action, a failure's outcome, the
    // follow-up count and the usage statistics.
    std::function<std::shared_ptr<telemetry::ActionContext>(
        const std::string& label, std::string_view mission, std::optional<std::size_t> words,
        bool entry, const std::optional<std::string>& app)>
        start_action_tracking;
    std::function<void(std::shared_ptr<telemetry::ActionContext>, bool local, bool entry,
                       std::size_t words, std::size_t parts)>
        set_pending_action;
    std::function<void(std::shared_ptr<telemetry::ActionContext>, std::string_view outcome)>
        track_action_outcome;
    std::function<void()> bump_relances;
    // `written`: the answer's words when the request wrote a new text, none when it reworked its
    // input; `input_words`: the input's words (its text, or the captured files' reading).
    std::function<void(bool local, const std::string& label, std::optional<std::size_t> written,
                       std::size_t input_words)>
        record_usage;
    std::function<void(std::string_view text)> learn_vocabulary;
    // The engine step, replaced in tests; src/lib gives it the program's connectivity probe.
    routing::SelectSeams select = routing::default_select_seams();
    // The program's offline flag; unset: online.
    std::function<bool()> offline;
};
// The hooks managed on `app`; all unset when none are.
RunHooks run_hooks_of(const shell::App& app);

// The account gate shared by run, drafts and the agenda: the error text, or none.
std::optional<std::string> account_gate(const settings::Settings& settings, bool offline);

// One run, blocking; `send` takes each serialised update. Null, or the error text.
CommandResult run_request(llm::Engine& engine, skills::Request request,
                          std::function<void(std::string)> send, const RunHooks& hooks);

// The table's body.
CommandResult run_row(CommandCall& call);

}  // namespace lumova::commands::run
