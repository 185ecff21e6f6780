#pragma once
// The one-time set-up step, run by the shell on the GUI thread before the event loop: log and
// crash hook, settings migrations, first window, tray, menu entries, autostart, background work,
// UI language, connectivity, clipboard watcher, shortcuts and local engine. It never fails.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/sheet.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "telemetry/install.hpp"
#include "util/clock.hpp"

namespace lumova::lib {

// What fetching the account gives: the account's snapshot (none without a signed-in account),
// or a failure with its message (an empty message: a failure not worth a log line).
using AccountFetch = std::expected<std::optional<shell::Json>, std::string>;

// The calls of the set-up, replaceable so that tests can watch their order. The defaults call the
// tray, the connectivity, the engine, telemetry, diagnostics, updates and the account directly;
// an empty one is skipped.
struct SetupSteps {
    std::function<void(shell::App&)> build_tray;
    std::function<void()> install_menu_entries;
    std::function<std::optional<context::Sheet>()> load_context;
    std::function<void()> rebuild_vocabulary;
    std::function<settings::Settings()> set_ui_language;
    std::function<void(shell::App&)> retitle_tray;
    // The App's connectivity (managed by the wiring).
    std::function<void(shell::App&)> throttle_connectivity_check;
    std::function<void(shell::App&)> watch_connectivity;
    // Called on the watcher's thread.
    std::function<std::uint64_t(const shell::App&)> hash_clipboard;
    // A detached thread that runs `first` (the fingerprint of what the clipboard holds at start)
    // before its first sample of the App's clipboard: the set-up never waits on its owner.
    std::function<void(shell::App&, std::function<void()> first)> start_clipboard_watcher;
    std::function<std::expected<void, std::string>(shell::App&, const std::string&,
                                                   const std::string&)>
        start_global_shortcuts;

    std::function<double()> ram_gib;  // total memory in GiB (bytes / 2^30); unset: 0
    std::function<void(shell::App&)> spawn_update_task;
    // `firstDay` of the lifetime statistics (days since 1970-01-01), when recorded.
    std::function<std::optional<std::int64_t>(shell::App&)> first_day;
    // Runs `change` on the installation part of the telemetry state under the state's lock,
    // then writes the state back.
    std::function<void(shell::App&, const std::function<void(telemetry::InstallRecord&)>& change)>
        update_telemetry_state;
    std::function<void(shell::App&, const std::string& name, shell::Json properties)> record_event;
    std::function<void(shell::App&)> count_pending_telemetry;  // from the queue file
    std::function<void(shell::App&)> spawn_telemetry_sender;
    std::function<void(shell::App&, const std::string& area, const std::string& detail)>
        record_error_event;
    std::function<void(shell::App&, const std::string& code, const std::string& detail)>
        trigger_diagnostics;
    std::function<void(shell::App&)> spawn_diagnostics_sender;
    std::function<void(shell::App&)> schedule_context_refresh;
    std::function<AccountFetch(shell::App&)> fetch_account_me;  // on the blocking pool
    std::function<void(shell::App&)> spawn_engine_start;
    // At the end: this version has started (a kept previous one may go).
    std::function<void(shell::App&)> update_started;
};
SetupSteps default_setup_steps();

void setup_app(shell::App& app);
void setup_app(shell::App& app, const SetupSteps& steps);

// The account task of the set-up: logs "Compte : {message}" when the refresh fails with one.
void check_account_at_start(shell::App& app,
                            const std::function<AccountFetch(shell::App&)>& fetch_account_me);

// Loads the settings, chooses the UI language (the setting when it names one of the eight
// codes, else the system's) and sets it; gives the settings it loaded.
settings::Settings set_start_ui_language();

// The one-time migrations of a loaded record; false when nothing is to change.
bool needs_migration(const settings::Settings& s);
void migrate_settings(settings::Settings& s, std::optional<std::string> api_token_env);

// An account or a non-blank stored token.
bool has_account_or_token(const settings::Settings& s);

// The site context is read again when the profile lists sites and there is no stored sheet, it
// was read from other sites, or more than 30 days ago (a negative age counts 0; a clock before
// 1970 refreshes nothing).
inline constexpr std::int64_t context_max_age_ms = 2'592'000'000;
bool context_refresh_due(const std::vector<std::string>& profile_sites,
                         const std::optional<context::Sheet>& sheet, std::int64_t now_ms);

// The telemetry first-start rule on the installation record: the `installation` event's
// properties on a first start, none otherwise (a known installation, or a failed draw).
std::optional<shell::Json> telemetry_first_start(
    telemetry::InstallRecord& record, const util::LocalDateTime& today,
    std::optional<std::int64_t> first_day, double ram_gib,
    const std::function<std::expected<std::string, std::string>()>& draw =
        telemetry::draw_install_id);

// "lumova {version} lancé (linux x86_64)"
std::string start_line(const std::string& version);

}  // namespace lumova::lib
