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
#include "settings/settings.hpp"
#include "stats/stats.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

namespace {

// The kind of each file of the current entry and whether it was read; none without an entry.
std::optional<std::vector<telemetry::TrackingInputs::File>> captured_file_kinds() {
    auto stored = inputs::get_inputs();
    if (!stored) return std::nullopt;
    std::vector<telemetry::TrackingInputs::File> files;
    files.reserve(stored->files.size());
    for (const auto& f : stored->files) {
        const auto* content = f.file_content();
        const auto kind =
            content ? std::optional<std::string>(documents::content_kind(*content)) : std::nullopt;
        files.push_back({telemetry::file_kind(kind, f.name), content != nullptr});
    }
    return files;
}

telemetry::KnownEngine known(bool local) {
    return local ? telemetry::KnownEngine::Local : telemetry::KnownEngine::Cloud;
}

// The request runner's tracking, usage and vocabulary; the usage statistics tell the App's
// windows.
void wire_run_tracking(const shell::App& app) {
    commands::run::RunServices r = commands::run::run_services();
    r.start_action_tracking = [](const std::string& label, std::string_view mission,
                                 std::optional<std::size_t> words, bool entry,
                                 const std::optional<std::string>& app) {
        telemetry::TrackingInputs inputs;
        inputs.offline = connectivity::is_offline();
        if (entry) inputs.files = captured_file_kinds();
        // A request on captured files has no text of its own to count.
        return telemetry::start_action_tracking(label, mission, entry ? std::nullopt : words, entry,
                                                app, inputs);
    };
    r.set_pending_action = [](std::shared_ptr<telemetry::ActionContext> context, bool local, bool,
                              std::size_t words, std::size_t parts) {
        if (!context) return;
        // With files the count is the reading's, known once the files were read.
        telemetry::set_pending_action(*context, known(local), words, parts);
    };
    r.track_action_outcome = [](std::shared_ptr<telemetry::ActionContext> context,
                                std::string_view outcome) {
        if (!context) return;
        telemetry::track_action_outcome(
            telemetry::build_timing_props(*context, telemetry::KnownEngine::Unknown),
            std::string(outcome));
    };
    r.bump_relances = [] { telemetry::bump_relances(); };
    r.record_usage = [app = shell::App(app)](bool local, const std::string& label,
                                             std::optional<std::size_t> written,
                                             std::size_t input_words) mutable {
        stats::UsageRecord use = written ? stats::UsageRecord(stats::Written{label, *written})
                                         : stats::UsageRecord(stats::Reworked{label, input_words});
        stats::record_usage(app, use, !local);
    };
    r.learn_vocabulary = [](std::string_view text) { context::learn_vocabulary(text); };
    commands::run::set_run_services(std::move(r));
}

}  // namespace

void wire_actions(const shell::App& app) {
    commands::AssistantServices s;
    s.entry_texts = []() -> std::optional<std::string> {
        auto stored = inputs::get_inputs();
        return stored ? inputs::join_entry_texts(stored->files) : std::nullopt;
    };
    wire_context(s);
    commands::set_assistant_services(std::move(s));
    wire_run_tracking(app);
}

}  // namespace lumova::lib
