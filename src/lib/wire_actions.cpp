// The assistant commands' services: the captured files' texts, the site refresh and the request
// runner's tracking.
#include "commands/assistant_services.hpp"
#include "commands/run/run.hpp"
#include "connectivity/connectivity.hpp"
#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "inputs/store.hpp"
#include "lib/wire.hpp"
#include "lib/wire_context.hpp"
#include "os/state.hpp"
#include "settings/settings.hpp"
#include "stats/stats.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

namespace {

// The words of the current first turn's input: a run is one blocking call on one thread, and its
// usage record (a reworked text counts its input) comes after its tracking start.
thread_local std::size_t first_turn_words = 0;

telemetry::KnownEngine known(bool local) {
    return local ? telemetry::KnownEngine::Local : telemetry::KnownEngine::Cloud;
}

// The request runner's tracking, usage and vocabulary.
void wire_run_tracking() {
    commands::run::RunServices r = commands::run::run_services();
    r.start_action_tracking = [](const std::string& label, std::string_view mission,
                                 std::optional<std::size_t> words, bool entry,
                                 const std::optional<std::string>& app) {
        first_turn_words = words.value_or(0);
        telemetry::TrackingInputs inputs;
        inputs.offline = connectivity::is_offline();
        // A request on captured files has no text of its own to count.
        return telemetry::start_action_tracking(label, mission, entry ? std::nullopt : words, entry,
                                                app, inputs);
    };
    r.set_pending_action = [](std::shared_ptr<telemetry::ActionContext> context, bool local,
                              bool entry, std::size_t words, std::size_t parts) {
        if (!context) return;
        telemetry::set_pending_action(*context, known(local),
                                      entry ? std::nullopt : std::optional<std::size_t>(words),
                                      parts);
    };
    r.track_action_outcome = [](std::shared_ptr<telemetry::ActionContext> context,
                                std::string_view outcome) {
        if (!context) return;
        telemetry::track_action_outcome(
            telemetry::build_timing_props(*context, telemetry::KnownEngine::Unknown),
            std::string(outcome));
    };
    r.bump_relances = [] { telemetry::bump_relances(); };
    r.record_usage = [](bool local, const std::string& label, std::optional<std::size_t> words) {
        auto app = os::app_handle();
        if (!app) return;
        stats::UsageRecord use = words
                                     ? stats::UsageRecord(stats::Written{label, *words})
                                     : stats::UsageRecord(stats::Reworked{label, first_turn_words});
        stats::record_usage(*app, use, !local);
    };
    r.learn_vocabulary = [](std::string_view text) { context::learn_vocabulary(text); };
    commands::run::set_run_services(std::move(r));
}

}  // namespace

void wire_actions() {
    commands::AssistantServices s;
    s.entry_texts = []() -> std::optional<std::string> {
        auto stored = inputs::get_inputs();
        return stored ? inputs::join_entry_texts(stored->files) : std::nullopt;
    };
    wire_context(s);
    commands::set_assistant_services(std::move(s));
    wire_run_tracking();
}

}  // namespace lumova::lib
