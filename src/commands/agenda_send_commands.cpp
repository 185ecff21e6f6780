/*
 * Adapts the agenda and sending commands to the modules that do the work: arguments are read by
 * key, a set of callbacks is filled from the app's run hooks, the module is called, and its result
 * becomes JSON or an error text. Preparing a proposal and sending a text both need the app's
 * engine, while opening an event works from the record the page sends back. Opening and sending
 * share one callback that closes the pending action as "envoye".
 */
#include "commands/agenda_send_commands.hpp"

#include "agenda/open.hpp"
#include "agenda/prepare.hpp"
#include "commands/assistant_hooks.hpp"
#include "commands/run/run.hpp"
#include "os/launch.hpp"
#include "os/popup.hpp"
#include "send/send.hpp"

namespace lumova::commands {

namespace {

// A missing engine throws instead of becoming an error answer. The local handle ends on return, so
// the reference relies on the app keeping its engine for the rest of the call.
llm::Engine& managed_engine(const CommandCall& call) {
    auto engine = call.app.state<llm::Engine>();
    if (!engine) throw std::logic_error("no engine");
    return *engine;
}

// Captures app and hooks by value, so the callback does not depend on the call object staying
// alive.
std::function<void()> close_as_sent(const CommandCall& call) {
    return [app = call.app, hooks = call.hooks]() mutable {
        if (hooks->close_pending_action) hooks->close_pending_action(app, "envoye");
    };
}

}  // namespace

// The type put in the std::any must be exactly the one agenda_open_row asks for, since a cast to
// another type yields nullptr.
std::expected<std::any, std::string> read_event_arg(const Json& v) {
    auto r = agenda::read_event(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

CommandResult agenda_prepare_row(CommandCall& call) {
    const auto text = call.args.text_or_null("text");
    const bool reminder = call.args.bool_or_null("reminder").value_or(false);
    const bool entry = call.args.bool_or_null("entry").value_or(false);
    const run::RunHooks run = run::run_hooks_of(call.app);
    agenda::AgendaSeams seams;
    seams.select = run.select;
    seams.offline = run.offline;
    seams.entry_texts = assistant_hooks_of(call.app).entry_texts;
    // Wrapped only when the hook is set: a lambda around an empty std::function would look
    // callable and throw when invoked.
    if (run.start_action_tracking)
        seams.start_tracking = [start = run.start_action_tracking](std::size_t words, bool entry) {
            return start("agenda", "autre", words, entry, std::nullopt);
        };
    // The seam passes only the context and the local flag, so entry is captured here and the two
    // remaining numbers are 0.
    if (run.set_pending_action)
        seams.set_pending = [pending = run.set_pending_action, entry](auto context, bool local) {
            pending(std::move(context), local, entry, 0, 0);
        };
    if (run.track_action_outcome)
        seams.track_failure = [track = run.track_action_outcome](auto context) {
            track(std::move(context), "erreur");
        };
    auto event = agenda::agenda_prepare(managed_engine(call), text, reminder, entry, seams);
    if (!event) return std::unexpected(std::move(event.error()));
    return agenda::event_to_json(*event);
}

CommandResult agenda_open_row(CommandCall& call) {
    const auto* event = call.args.record_as<agenda::Event>("event");
    if (event == nullptr) return std::unexpected(std::string("missing field `event`"));
    agenda::OpenSeams seams;
    seams.open = [](const std::string& target) { return os::open_external(target); };
    seams.close_pending_action = close_as_sent(call);
    seams.dismiss_popup = [app = call.app]() mutable { os::dismiss_popup(app); };
    auto opened = agenda::agenda_open(*event, call.args.text("target"), seams);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Json(nullptr);
}

CommandResult send_to_row(CommandCall& call) {
    const std::string target = call.args.text("target");
    const std::string text = call.args.text("text");
    const auto source = call.args.text_or_null("source");
    const run::RunHooks run = run::run_hooks_of(call.app);
    send::SendSeams seams;
    seams.select = run.select;
    seams.offline = run.offline;
    seams.open = [](const std::string& link) { return os::open_external(link); };
    seams.close_pending_action = close_as_sent(call);
    // A view into source, which outlives the send_to call below.
    std::optional<std::string_view> src;
    if (source) src = *source;
    auto sent = send::send_to(managed_engine(call), target, text, src, seams);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return Json(nullptr);
}

}  // namespace lumova::commands
