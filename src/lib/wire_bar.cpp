// What the summon, the bar and the insertion are lent: the captured-files store, the usage
// records, the local engine and the user's activity.
#include "lib/wire_bar.hpp"

#include "commands/account_commands.hpp"
#include "context/refresh.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_telemetry.hpp"
#include "stats/stats.hpp"
#include "telemetry/record.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

namespace {

// The two enums are kept apart so the bar's hooks need not know the store's types. A source other
// than the clipboard becomes a selection.
inputs::EntrySource entry_source(os::InputSource source) {
    return source == os::InputSource::Clipboard ? inputs::EntrySource::Clipboard
                                                : inputs::EntrySource::Selection;
}

}  // namespace

os::BarHooks bar_hooks() {
    os::BarHooks h;
    // Despite its name this hook takes nothing and empties the store, so files of an earlier
    // summon do not stay for the next request.
    h.set_inputs = [] { inputs::set_inputs(std::nullopt); };
    h.read_file_content = [](const std::vector<std::string>& paths) {
        return inputs::read_file_content(paths);
    };
    // Only describes the files, as serialized text, and stores nothing; set_file_inputs is the
    // hook that keeps them.
    h.describe_files = [](const os::CapturedFiles& files, os::InputSource source) {
        return inputs::serialize_entry(inputs::describe_files(files, entry_source(source)));
    };
    // Takes the files over and moves them into the store, where the assistant's entry_texts hook
    // and the action tracking find them through get_inputs.
    h.set_file_inputs = [](os::CapturedFiles files, os::InputSource source) {
        inputs::set_inputs(inputs::Inputs{std::move(files), entry_source(source)});
    };
    h.ensure_local_engine = [](shell::App& app) { ensure_local_engine(app); };
    h.note_user_activity = [] { context::note_user_activity(); };
    // The App is part of the hook's signature but is not needed here, as in the page view and
    // insertion hooks below.
    h.track_bar_opened = [](shell::App&, const std::string& entry) {
        telemetry::track_bar_opened(entry);
    };
    h.track_page_view = [](shell::App&, const std::string& page) {
        telemetry::track_page_view(page);
    };
    h.last_main_page = [] { return commands::last_main_page(); };
    h.record_error_event = [](shell::App& app, const std::string& area, const std::string& detail) {
        record_error_event(app, area, detail);
    };
    h.record_insertion_outcome = [](shell::App&, bool pasted) {
        telemetry::record_insertion_outcome(pasted);
    };
    h.show_usage_milestone = [](shell::App& app) { stats::show_milestone_toast(app); };
    return h;
}

}  // namespace lumova::lib
