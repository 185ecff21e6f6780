#pragma once
// How the start-up and the bar reach subsystems that are built apart from them: one struct of
// functions per subsystem, filled by src/lib at start (src/lib/wire_<area>.cpp). An empty
// function is skipped by its caller.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "shell/app.hpp"
#include "telemetry/install.hpp"

namespace lumova::os {

// The local engine.
struct EngineHooks {
    std::function<double()> ram_gib;  // total memory in GiB (bytes / 2^30)
    std::function<void(shell::App&)> spawn_engine_start;
    std::function<void(shell::App&)> ensure_local_engine;
    std::function<void(shell::App&)> stop_engine_server;
};

// What fetching the account gives: the account's snapshot (none without a signed-in account),
// or a failure with its message (an empty message: a failure not worth a log line).
using AccountFetch = std::expected<std::optional<shell::Json>, std::string>;

// Telemetry, usage statistics, diagnostics, updates and the account.
struct MaintenanceHooks {
    // Runs `change` on the installation part of the telemetry state under the state's lock,
    // then writes the state back.
    std::function<void(shell::App&, const std::function<void(telemetry::InstallRecord&)>& change)>
        update_telemetry_state;
    // `firstDay` of the lifetime statistics (days since 1970-01-01), when recorded.
    std::function<std::optional<std::int64_t>(shell::App&)> first_day;
    std::function<void(shell::App&, const std::string& name, shell::Json properties)> record_event;
    // Sets the pending count from the queue file.
    std::function<void(shell::App&)> count_pending_telemetry;
    std::function<std::uint64_t()> pending_telemetry;
    std::function<void(shell::App&)> flush_telemetry;
    std::function<void(shell::App&)> spawn_update_task;
    // At the end of the set-up step: this version has started (a kept previous one may go).
    std::function<void(shell::App&)> update_started;
    std::function<void(shell::App&)> spawn_telemetry_sender;
    std::function<void(shell::App&)> spawn_diagnostics_sender;
    std::function<void(shell::App&, const std::string& area, const std::string& detail)>
        record_error_event;
    std::function<void(shell::App&, const std::string& code, const std::string& detail)>
        trigger_diagnostics;
    std::function<AccountFetch(shell::App&)> fetch_account_me;
    std::function<void(shell::App&, const std::string& entry_point)> track_bar_opened;
    std::function<void(shell::App&, const std::string& page)> track_page_view;
    std::function<std::string()> last_main_page;
    // After an insertion: the pending dictation record gets its outcome, else the pending
    // action is closed ("insere" when pasted, else "copie" / "erreur").
    std::function<void(shell::App&, bool pasted)> record_insertion_outcome;
    // The usage-milestone toast when one is due.
    std::function<void(shell::App&)> show_usage_milestone;
    // Settles the pending request with an outcome ("annule", "copie", ...) and the pending
    // dictation as cancelled.
    std::function<void(shell::App&, const std::string& outcome)> close_pending_action;
    std::function<void(shell::App&)> close_pending_dictation;
};

// The company-site context and the user's activity.
struct AssistantHooks {
    std::function<void(shell::App&)> schedule_context_refresh;
    std::function<void()> note_user_activity;
};

// Where a summon's files came from: the selection, or a recent copy.
enum class InputSource { Selection, Clipboard };
using CapturedFiles = std::vector<documents::CapturedFile>;

// The captured files of the bar.
struct DocumentHooks {
    std::function<void()> set_inputs;  // with no inputs: the files of an earlier summon go
    // Reads each path (an unreadable one carries its failure). Unset: no files at all.
    std::function<CapturedFiles(const std::vector<std::string>& paths)> read_file_content;
    // The inputs' `Entry` as the page reads it (a JSON object's text).
    std::function<std::string(const CapturedFiles&, InputSource)> describe_files;
    // Makes the files the current inputs, replacing those of an earlier summon.
    std::function<void(CapturedFiles, InputSource)> set_file_inputs;
};

void set_engine_hooks(EngineHooks hooks);
void set_maintenance_hooks(MaintenanceHooks hooks);
void set_assistant_hooks(AssistantHooks hooks);
void set_document_hooks(DocumentHooks hooks);
EngineHooks engine_hooks();
MaintenanceHooks maintenance_hooks();
AssistantHooks assistant_hooks();
DocumentHooks document_hooks();

// Calls `fn` when it is set, else gives `fallback`.
template <class R, class... A, class... P>
R call_or(const std::function<R(A...)>& fn, R fallback, P&&... args) {
    return fn ? fn(std::forward<P>(args)...) : std::move(fallback);
}
template <class... A, class... P>
void call_if(const std::function<void(A...)>& fn, P&&... args) {
    if (fn) fn(std::forward<P>(args)...);
}

}  // namespace lumova::os
