/*
 * Turns dispatcher calls into calls of the engine, machine and placement bodies: a row takes what
 * its body needs from the call (the engine, the offline flag, decoded arguments) and hands the
 * reply back as a CommandResult. The machine report and the placement derive the engine's status
 * before they call their body, and that order has to stay.
 */
#include "commands/engine_rows.hpp"

#include "commands/engine_commands.hpp"
#include "commands/offline.hpp"
#include "llm/engine/engine.hpp"
#include "os/portal/shortcuts.hpp"

namespace lumova::commands {

namespace {

// The dispatcher runs these rows only while an engine is managed.
llm::Engine& engine_of(CommandCall& call) {
    auto engine = call.app.state<llm::Engine>();
    if (!engine) throw std::logic_error("no engine");
    return *engine;
}

// The placements read the engine's phase, which is also Error before any status was derived: a
// status derived first makes an Error phase mean a failed engine.
void derive_engine_status(CommandCall& call) {
    if (auto engine = call.app.state<llm::Engine>()) (void)llm::current_engine_status(*engine);
}

// An error text stays an error and the JSON is moved into the success value. Bodies that return
// plain JSON cannot fail and skip this step.
CommandResult from(Reply r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(std::move(*r));
}

}  // namespace

CommandResult engine_status_row(CommandCall& call) { return engine_status(engine_of(call)); }
CommandResult engine_prepare_row(CommandCall& call) { return engine_prepare(engine_of(call)); }
CommandResult remove_local_ai_row(CommandCall& call) {
    return from(remove_local_ai(engine_of(call)));
}
CommandResult restore_local_ai_row(CommandCall& call) {
    return from(restore_local_ai(engine_of(call)));
}
CommandResult local_ai_size_row(CommandCall&) { return local_ai_size(); }
CommandResult machine_info_row(CommandCall&) { return machine_info(); }
CommandResult machine_report_row(CommandCall& call) {
    derive_engine_status(call);
    return machine_report(offline_of(call.app));
}
CommandResult remeasure_machine_row(CommandCall& call) {
    // The lambda holds `call` by reference, which works because the measurement blocks until it is
    // done, so `call` outlives it.
    return from(remeasure_machine(engine_of(call), [&call] { return offline_of(call.app); }));
}
CommandResult set_engine_mode_row(CommandCall& call) {
    // The cast takes the decoded value as the enum's own number, so the argument's members and
    // settings::EngineMode must keep the same order.
    return from(set_engine_mode(static_cast<settings::EngineMode>(call.args.member("mode"))));
}
CommandResult engine_placement_row(CommandCall& call) {
    derive_engine_status(call);
    return engine_placement(*call.app.state_or_empty<PlacementHooks>(),
                            call.args.text_or_null("skill"), call.args.text_or_null("text"),
                            call.args.bool_or_null("entry"), offline_of(call.app));
}

CommandResult register_shortcuts_row(CommandCall& call) {
    auto bound = os::register_shortcuts_from_settings(call.app);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return Json(nullptr);
}

}  // namespace lumova::commands
