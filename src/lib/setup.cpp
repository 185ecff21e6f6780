/*
 * Takes a launched application to readiness in eighteen numbered steps, which setup_app runs in
 * order through a table of replaceable calls. Early steps prepare what later ones rely on: the log
 * opens first so that failures can be written, and the migrations run before the settings decide
 * on the first window. The rules for migrations, the age of the site context and a first
 * installation work on their arguments, apart from the steps that load, save and start threads.
 * Slow work such as the account fetch and the clipboard's fingerprint runs on other threads, so it
 * gets copies of what it needs.
 */
#include "lib/setup.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "account/account.hpp"
#include "commands/ui_language.hpp"
#include "connectivity/connectivity.hpp"
#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "lib/wire_context.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_maintenance.hpp"
#include "lib/wire_telemetry.hpp"
#include "log/crash.hpp"
#include "log/log.hpp"
#include "os/desktop.hpp"
#include "os/placement.hpp"
#include "os/popup.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "shell/app_impl.hpp"
#include "shell/json_store.hpp"
#include "skills/registry.hpp"
#include "stats/stats.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/record.hpp"
#include "tray/desktop_entries.hpp"
#include "tray/tray.hpp"
#include "updates/task.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::lib {

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__)
// Fixed when the program is compiled, so the log's start line tells which build is running rather
// than what the machine could run.
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

// An unset variable gives none, while one set to nothing gives an empty string. The value is
// copied because getenv's storage can change with the environment.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Looks for the argument that run_app hands the shell as its autostart argument, so a launch by
// hand without it counts as the user asking for the window. An App without its implementation
// counts as a launch by hand too.
bool started_with_session(const shell::App& app) {
    if (!app.impl()) return false;
    for (const auto& a : app.impl()->config.argv)
        if (a == "--au-demarrage") return true;
    return false;
}

// Step 1. The log folder, or none when it cannot be made.
std::optional<fs::path> open_log(const shell::App& app) {
    // The path is set before the hook and the first line, which both depend on the folder. Without
    // a folder the none returned here also makes step 9 skip the crash marker.
    auto dir = log::ensure_log_dir();
    if (!dir) return std::nullopt;
    log::set_log_path(*dir / log::log_file_name);
    log::install_crash_hook(*dir / log::crash_marker_name);
    log::log_line(start_line(app.context().package.version));
    return *dir;
}

// Step 2. In force at once; the file is written off the GUI thread.
void run_migrations() {
    // Checked before asking for an update, so that a start with nothing to migrate does not
    // rewrite the file.
    if (!needs_migration(settings::load_settings())) return;
    auto token = env("LUMOVA_API_TOKEN");
    auto saved = settings::update_settings_later([&](settings::Settings& s) {
        // Tested again on the record being changed, which may no longer be the one loaded above.
        if (needs_migration(s)) migrate_settings(s, token);
    });
    if (!saved) log::log_line(fmt::format("Réglages : {}", saved.error()));
}

// Step 6, on the start's file lane: the entry first, then the flag that says it was written.
void register_autostart(shell::App app) {
    const auto s = settings::load_settings();
    if (!s.autostart_initialized) {
        // The flag is saved only once the entry was set, so a failed attempt is made again at the
        // next start. Afterwards an entry the user turned off stays off, and one still enabled is
        // set again.
        if (tray::set_autostart_enabled(app, true)) {
            (void)settings::update_settings(
                [](settings::Settings& r) { r.autostart_initialized = true; });
        }
    } else if (tray::is_autostart_enabled(app)) {
        (void)tray::set_autostart_enabled(app, true);
    }
}

// Step 8.
void start_telemetry(shell::App& app, const SetupSteps& m, double ram_gib) {
    // Filled from inside the change below and read once the update has returned, so
    // update_telemetry_state must run its change before returning, not later. It stays empty when
    // that step is unset or this is not a first start.
    std::optional<shell::Json> installation;
    if (m.update_telemetry_state) {
        const auto first_day = m.first_day ? m.first_day(app) : std::nullopt;
        const auto today = util::clock().local_now();
        m.update_telemetry_state(app, [&](telemetry::InstallRecord& record) {
            installation = telemetry_first_start(record, today, first_day, ram_gib);
        });
    }
    if (installation && m.record_event) m.record_event(app, "installation", *installation);
    if (m.count_pending_telemetry) m.count_pending_telemetry(app);
    if (m.spawn_telemetry_sender) m.spawn_telemetry_sender(app);
}

// Step 9.
void report_crash_marker(shell::App& app, const SetupSteps& m,
                         const std::optional<fs::path>& log_dir) {
    if (log_dir) {
        const fs::path marker = *log_dir / log::crash_marker_name;
        auto content = shell::read_data_file(marker);
        // Content that is not valid UTF-8 is neither reported nor removed, since it would go into
        // the log line and the diagnostics as text.
        if (content && util::is_valid_utf8(*content)) {
            std::error_code ec;
            // Removed before anything is reported, so that one crash is not told again at each
            // start. A failed removal is ignored and the report goes on.
            fs::remove(marker, ec);
            log::log_line(
                fmt::format("diagnostic : plantage au lancement précédent ({})", *content));
            if (m.record_error_event) m.record_error_event(app, "app", "plantage");
            if (m.trigger_diagnostics) m.trigger_diagnostics(app, "app:plantage", *content);
        }
    }
    if (m.spawn_diagnostics_sender) m.spawn_diagnostics_sender(app);
}

}  // namespace

std::string start_line(const std::string& version) {
    return fmt::format("lumova {} lancé ({} {})", version, "linux", build_arch);
}

// Each flag marks one migration as done, so a record missing either of them still needs the pass.
bool needs_migration(const settings::Settings& s) { return !(s.alt_shortcuts && s.accounts); }

void migrate_settings(settings::Settings& s, std::optional<std::string> api_token_env) {
    // The stored token is replaced, not completed: a valid UTF-8 value from the environment takes
    // its place, and otherwise it is emptied. The flag then keeps later starts from wiping a token
    // saved since.
    if (!s.accounts) {
        s.remote_token =
            api_token_env && util::is_valid_utf8(*api_token_env) ? *api_token_env : std::string();
        s.accounts = true;
    }
    if (!s.alt_shortcuts) {
        // Only these exact values are moved. A record with "CommandOrControl+Shift+K" gets
        // "Alt+K", while one with "Alt+J" keeps it, and the flag is set in both cases.
        if (s.shortcut == "CommandOrControl+Shift+K") s.shortcut = "Alt+K";
        if (s.dictation_shortcut == "CommandOrControl+Shift+Space") s.dictation_shortcut = "Alt+M";
        s.alt_shortcuts = true;
    }
}

bool has_account_or_token(const settings::Settings& s) {
    return s.account.has_value() || !util::is_blank(s.remote_token);
}

bool context_refresh_due(const std::vector<std::string>& profile_sites,
                         const std::optional<context::Sheet>& sheet, std::int64_t now_ms) {
    if (profile_sites.empty()) return false;
    if (!sheet) return true;
    // The lists are compared in order, so the same sites listed in another order also cause a new
    // reading.
    if (sheet->sites != profile_sites) return true;
    if (now_ms < 0) return false;
    // The unsigned time is capped before the cast, so a huge stored value cannot turn negative.
    // With both times at zero or above, the subtraction below cannot overflow.
    const auto read_at = static_cast<std::int64_t>(
        std::min<std::uint64_t>(sheet->read_at_ms, static_cast<std::uint64_t>(INT64_MAX)));
    const std::int64_t age = std::max<std::int64_t>(0, now_ms - read_at);
    // Strictly more: a sheet aged exactly 2,592,000,000 ms is kept, and one millisecond later it
    // is due.
    return age > context_max_age_ms;
}

std::optional<shell::Json> telemetry_first_start(
    telemetry::InstallRecord& record, const util::LocalDateTime& today,
    std::optional<std::int64_t> first_day, double ram_gib,
    const std::function<std::expected<std::string, std::string>()>& draw) {
    // The record is changed in place by this call, so the caller must hold it for writing and save
    // it afterwards. Any outcome but a first start gives no event.
    if (telemetry::apply_first_start(record, today, first_day, draw) !=
        telemetry::StartOutcome::FirstStart)
        return std::nullopt;
    shell::Json props = shell::Json::object();
    props["ram"] = telemetry::ram_bucket(ram_gib);
    props["local_possible"] = telemetry::local_possible(ram_gib);
    return props;
}

settings::Settings set_start_ui_language() {
    // Through the one lock the language commands take, so a page's early call cannot undo it.
    commands::apply_ui_language();
    return settings::load_settings();
}

void check_account_at_start(shell::App& app,
                            const std::function<AccountFetch(shell::App&)>& fetch_account_me) {
    if (!fetch_account_me) return;
    auto outcome = fetch_account_me(app);
    // A success is silent, with or without an account, and so is a failure whose message is empty.
    if (!outcome && !outcome.error().empty())
        log::log_line(fmt::format("Compte : {}", outcome.error()));
}

SetupSteps default_setup_steps() {
    SetupSteps s;
    s.build_tray = tray::build_tray;
    // Written on the blocking pool: nothing in the process reads them, and their synced writes
    // would hold the GUI thread (and the first window's paint) for tens of milliseconds.
    s.install_menu_entries = [] { tray::post_start_file_write(tray::install_menu_entries); };
    s.load_context = [] { return context::load_context(); };
    s.rebuild_vocabulary = [] { (void)context::rebuild_vocabulary(); };
    s.set_ui_language = set_start_ui_language;
    s.retitle_tray = tray::retitle_tray;
    s.throttle_connectivity_check = [](shell::App& app) {
        // An App that manages no connectivity makes this step do nothing, as it does the watch
        // below.
        if (auto conn = app.state<connectivity::Connectivity>())
            conn->throttle_connectivity_check();
    };
    s.watch_connectivity = [](shell::App& app) {
        if (auto conn = app.state<connectivity::Connectivity>()) conn->watch_connectivity();
    };
    s.hash_clipboard = os::hash_clipboard;
    s.start_clipboard_watcher = [](shell::App& app, std::function<void()> first) {
        try {
            // The App handle and the first call are owned by the thread, which is detached and
            // outlives this function. std::thread throws when the system refuses a thread, hence
            // the catch: the start goes on without a watcher.
            std::thread([app, first = std::move(first)] {
                util::thread_body([&] {
                    first();
                    os::clipboard_watcher(app);
                });
            }).detach();
        } catch (const std::system_error& e) {
            os::watcher_running() = false;  // nothing to wait for at exit
            log::log_line(
                fmt::format("Surveillance du presse-papiers impossible à lancer : {}", e.what()));
        }
    };
    s.start_global_shortcuts = os::start_global_shortcuts;
    s.ram_gib = ensure_ram_gb;
    s.spawn_update_task = spawn_update_task;
    s.first_day = [](shell::App&) { return stats::first_day(); };
    s.update_telemetry_state = [](shell::App&, const auto& change) {
        update_telemetry_state(change);
    };
    s.record_event = [](shell::App&, const std::string& name, shell::Json props) {
        telemetry::record_event(name, std::move(props));
    };
    s.count_pending_telemetry = [](shell::App&) { telemetry::count_pending_telemetry(); };
    s.spawn_telemetry_sender = spawn_telemetry_sender;
    s.record_error_event = [](shell::App& app, const std::string& area, const std::string& detail) {
        record_error_event(app, area, detail);
    };
    s.trigger_diagnostics = [](shell::App& app, const std::string& code,
                               const std::string& detail) {
        trigger_diagnostics(app, code, detail);
    };
    s.spawn_diagnostics_sender = spawn_diagnostics_sender;
    s.schedule_context_refresh = schedule_context_refresh;
    s.fetch_account_me = [](shell::App& app) -> AccountFetch {
        return account::fetch_account_me(app);
    };
    s.spawn_engine_start = spawn_engine_start;
    s.update_started = [](shell::App&) { updates::confirm_update_started(); };
    return s;
}

// The default steps are a temporary that ends with this call, so tasks started by the set-up must
// copy the steps they use later.
void setup_app(shell::App& app) { setup_app(app, default_setup_steps()); }

void setup_app(shell::App& app, const SetupSteps& steps) {
    // Read once, so that steps 8 and 9 go by the same answer.
    const bool telemetry_on = telemetry::telemetry_enabled();

    // The catalogs are parsed at the first text in another language than French (the tray's
    // retitle below): on the blocking pool meanwhile.
    util::spawn_blocking_detached([] { (void)i18n::lookup_translation("en", ""); });
    const auto log_dir = open_log(app);            // 1
    run_migrations();                              // 2
    // Loaded after the migrations, so the choice of the first window sees the migrated record.
    const auto first = settings::load_settings();  // 3
    // The window stays away only when an onboarded user's session started the application. A first
    // use at session start and a launch by hand both show it.
    if (!(first.onboarded && started_with_session(app)))
        os::summon_assistant(app);
    else
        os::read_dock_ahead();
    if (steps.build_tray) steps.build_tray(app);                      // 4
    if (steps.install_menu_entries) steps.install_menu_entries();     // 5
    tray::post_start_file_write([app] { register_autostart(app); });  // 6
    if (steps.spawn_update_task) steps.spawn_update_task(app);        // 7
    // Measured even with telemetry off, because step 18 uses the same figure to decide on the
    // local engine.
    const double ram = steps.ram_gib ? steps.ram_gib() : 0.0;
    // With telemetry off the crash marker is not looked at either, and the diagnostics sender is
    // not started.
    if (telemetry_on) {
        start_telemetry(app, steps, ram);          // 8
        report_crash_marker(app, steps, log_dir);  // 9
    }
    const auto sites = settings::load_settings().profile.sites;  // 10
    // The order matters: the stored sheet is loaded only when the profile lists sites, and each
    // step is tested for being set before its call.
    if (!sites.empty() && steps.load_context &&
        context_refresh_due(sites, steps.load_context(), util::now_ms()) &&
        steps.schedule_context_refresh) {
        steps.schedule_context_refresh(app);
    }
    if (steps.rebuild_vocabulary) steps.rebuild_vocabulary();
    // The fetch step is copied because the task may run after the steps are gone.
    util::spawn_blocking_detached(  // 11
        [app, fetch = steps.fetch_account_me]() mutable { check_account_at_start(app, fetch); });
    const settings::Settings s =  // 12
        steps.set_ui_language ? steps.set_ui_language() : settings::load_settings();
    // The tray was built before the language was known.
    if (steps.retitle_tray) steps.retitle_tray(app);
    // The skills are parsed and their choices' languages detected at the first `list_skills`,
    // which the first summon's bar waits for: ahead, on the blocking pool.
    util::spawn_blocking_detached([] { (void)skills::list_skills(); });
    if (steps.throttle_connectivity_check) steps.throttle_connectivity_check(app);  // 13
    if (steps.watch_connectivity) steps.watch_connectivity(app);                    // 14
    app.manage(std::make_shared<const os::ClipboardWatch>());                       // 15
    // Raised before the thread is started, because the default step lowers it again when the
    // thread cannot be created. Set afterwards, it would claim a watcher that does not exist.
    os::watcher_running() = true;                                                   // 16
    // The fingerprint of what the clipboard holds now is taken on the watcher's thread: its owner
    // may take a second to answer, or never.
    if (steps.start_clipboard_watcher) {
        // The hash step is copied for the watcher's thread, and without one the fingerprint is 0.
        // Nothing is read once the application is exiting.
        steps.start_clipboard_watcher(app, [app, hash = steps.hash_clipboard] {
            if (!os::exiting().load())
                os::keep_start_fingerprint(hash ? hash(app) : std::uint64_t{0});
        });
    }
    // A user who has neither finished onboarding nor has an account or token gets no global
    // shortcuts from this start. A refusal is logged and the set-up goes on.
    if (s.onboarded || has_account_or_token(s)) {  // 17
        if (steps.start_global_shortcuts) {
            auto started = steps.start_global_shortcuts(app, s.shortcut, s.dictation_shortcut);
            if (!started) log::log_line(started.error());
        }
    }
    // All three must hold: the local engine was not removed, the memory allows it, and the chosen
    // mode is not the remote one.
    if (!s.local_removed && telemetry::local_possible(ram) &&  // 18
        s.engine_mode != settings::EngineMode::Remote) {
        if (steps.spawn_engine_start) steps.spawn_engine_start(app);
    }
    // Kept last, so the version is confirmed only after the steps above have returned.
    if (steps.update_started) steps.update_started(app);
}

}  // namespace lumova::lib
