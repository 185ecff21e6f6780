#pragma once
// What the summon, the bar and the insertion need of the modules above the desktop's: the
// captured-files store, the usage records, the local engine and the user's activity. src/lib
// builds it once and manages it on the app; an empty function is skipped by its caller.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "shell/app.hpp"

namespace lumova::os {

// Where a summon's files came from: the selection, or a recent copy.
enum class InputSource { Selection, Clipboard };
using CapturedFiles = std::vector<documents::CapturedFile>;

struct BarHooks {
    // The captured files. With no inputs: the files of an earlier summon go.
    std::function<void()> set_inputs;
    // Reads each path (an unreadable one carries its failure). Unset: no files at all.
    std::function<CapturedFiles(const std::vector<std::string>& paths)> read_file_content;
    // The inputs' `Entry` as the page reads it (a JSON object's text).
    std::function<std::string(const CapturedFiles&, InputSource)> describe_files;
    // Makes the files the current inputs, replacing those of an earlier summon.
    std::function<void(CapturedFiles, InputSource)> set_file_inputs;

    std::function<void(shell::App&)> ensure_local_engine;
    std::function<void()> note_user_activity;

    std::function<void(shell::App&, const std::string& entry_point)> track_bar_opened;
    std::function<void(shell::App&, const std::string& page)> track_page_view;
    std::function<std::string()> last_main_page;
    std::function<void(shell::App&, const std::string& area, const std::string& detail)>
        record_error_event;
    // After an insertion: the pending dictation record gets its outcome, else the pending
    // action is closed ("insere" when pasted, else "copie" / "erreur").
    std::function<void(shell::App&, bool pasted)> record_insertion_outcome;
    // The usage-milestone toast when one is due.
    std::function<void(shell::App&)> show_usage_milestone;
};

// The hooks managed on `app` (`app.manage(std::make_shared<BarHooks>(…))`); empty ones on an app
// that manages none, such as a bare test shell.
inline std::shared_ptr<const BarHooks> bar_hooks_of(const shell::App& app) {
    return app.state_or_empty<BarHooks>();
}

}  // namespace lumova::os
