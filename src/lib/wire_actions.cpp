// The assistant commands' hooks: the captured files' texts, the site refresh, and the request
// runner's files, tracking and usage.
#include "lib/wire_actions.hpp"

#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "documents_reading/local_reading.hpp"
#include "documents_reading/read_files.hpp"
#include "inputs/store.hpp"
#include "lib/wire_connectivity.hpp"
#include "lib/wire_context.hpp"
#include "os/summon.hpp"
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

}  // namespace

commands::run::RunHooks run_hooks(const shell::App& app) {
    commands::run::RunHooks r;
    r.offline = offline_check(app);
    r.select.start_probe = connectivity_probe(app);
    r.read_request_files =
        [offline = r.offline, probe = r.select.start_probe](
            const llm::RunSink& sink, llm::Engine& engine, const settings::Settings& s,
            const skills::Request& request,
            const skills::Skill* skill) -> std::expected<commands::run::FilesAnswer, std::string> {
        documents::ReadSeams seams;
        seams.select.start_probe = probe;
        seams.offline = offline;
        seams.read_locally = documents::local_reader();
        // The reading's own generation: a later summon or request moves it on and stops this one.
        const std::uint64_t generation = os::summon_generation().fetch_add(1) + 1;
        const documents::StopCheck stopped = [generation] {
            return os::summon_generation().load() != generation;
        };
        auto read = documents::read_request_files(request, skill, s, sink, engine, stopped, seams);
        if (!read) return std::unexpected(std::move(read.error()));
        return commands::run::FilesAnswer{std::move(read->answer), read->words, read->parts,
                                          !read->cloud};
    };
    r.start_action_tracking = [offline = r.offline](const std::string& label,
                                                    std::string_view mission,
                                                    std::optional<std::size_t> words, bool entry,
                                                    const std::optional<std::string>& app) {
        telemetry::TrackingInputs inputs;
        inputs.offline = offline();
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
    // Held weakly: the hooks are the App's own state. The statistics are kept without it too; only
    // the windows' notice needs it.
    r.record_usage = [weak = std::weak_ptr<shell::AppImpl>(app.impl())](
                         bool local, const std::string& label, std::optional<std::size_t> written,
                         std::size_t input_words) {
        stats::UsageRecord use = written ? stats::UsageRecord(stats::Written{label, *written})
                                         : stats::UsageRecord(stats::Reworked{label, input_words});
        shell::App app(weak.lock());
        stats::record_usage(app, use, !local);
    };
    r.learn_vocabulary = [](std::string_view text) { context::learn_vocabulary(text); };
    return r;
}

commands::AssistantHooks assistant_hooks() {
    commands::AssistantHooks h;
    h.entry_texts = []() -> std::optional<std::string> {
        auto stored = inputs::get_inputs();
        return stored ? inputs::join_entry_texts(stored->files) : std::nullopt;
    };
    wire_context(h);
    return h;
}

}  // namespace lumova::lib
