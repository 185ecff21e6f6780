// The account client, the usage statistics, the telemetry record, events and queue behind the
// start-up's and the bar's hooks, the diagnostics reports and the self-update.
#include "lib/wire_maintenance.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "account/account.hpp"
#include "commands/account_commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "dictation/audio.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_telemetry.hpp"
#include "llm/engine/engine.hpp"
#include "log/log.hpp"
#include "os/popup.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/state.hpp"
#include "settings/settings.hpp"
#include "shell/json_store.hpp"
#include "shell/updater.hpp"
#include "stats/stats.hpp"
#include "telemetry/install.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state.hpp"
#include "telemetry/state_store.hpp"
#include "telemetry/tracking.hpp"
#include "updates/task.hpp"
#include "util/page_names.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace lumova::lib {

namespace {

// An unset and an empty variable both give an empty path, so callers have one case to test.
std::filesystem::path running_appimage() {
    const char* p = std::getenv("APPIMAGE");
    return p && *p ? std::filesystem::path(p) : std::filesystem::path();
}

}  // namespace

updates::RelaunchServices relaunch_services(shell::App app, std::filesystem::path recorded) {
    updates::RelaunchServices r;
    r.stop_global_shortcuts = [] { os::portal::stop_global_shortcuts(); };
    // A refused release is logged and goes no further: the hook returns nothing, so the relaunch
    // is not told of it.
    r.release_single_instance = [app] {
        if (auto released = app.release_single_instance(); !released)
            log::log_line("Mise à jour : " + released.error());
    };
    r.argv = app.command_line();
    r.kind = shell::updater::our_package_kind();
    r.appimage = running_appimage();
    r.recorded_executable = std::move(recorded);
    r.log = [](const std::string& line) { log::log_line(line); };
    r.record_error = [app](const std::string& etape, const std::string& code) {
        record_error_event(app, etape, code);
    };
    // std::_Exit runs no destructors and no exit handlers, so the JSON stores have to be flushed
    // before it; whatever was still pending would be lost otherwise. The flush's result is ignored
    // and the process ends with code 0 either way.
    r.end_process = [] {
        (void)shell::flush_all();
        std::_Exit(0);
    };
    return r;
}

// These closures hold copies of the App, not weak links. The services are handed to the update
// thread and not managed on the App, so no ownership cycle arises.
updates::UpdateServices update_services(shell::App& app) {
    updates::UpdateServices s;
    const auto config = app.updater_config();
    const std::string version = app.context().package.version;
    s.build_updater = [config, version](std::chrono::milliseconds check_timeout) {
        shell::updater::UpdaterOptions o;
        // The first endpoint is the one used: with two configured, the second is not passed on. An
        // empty list gives an empty string, a case spawn_update_task rules out before it builds
        // the services.
        o.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
        o.pubkey = config.pubkey;
        o.current_version = version;
        o.kind = shell::updater::our_package_kind();
        o.check_timeout = check_timeout;
        o.cache_dir = util::cache_dir() / "mises-a-jour";
        o.appimage = running_appimage();
        return shell::updater::Updater::build(std::move(o));
    };
    s.emit_status = [app](const updates::UpdateStatus& status) {
        os::emit_to_bar(app, util::names::lumova_update,
                        shell::Json(updates::update_status_json(status)));
    };
    // The status the toast shows went out before.
    s.show_toast = [app]() mutable { os::show_popup_drawn(app, os::PopupMode::Toast); };
    // Such lambdas are mutable because the called function takes a non-const App&, and a captured
    // copy is const otherwise.
    s.hide_toast = [app]() mutable { os::hide_popup_toast(app); };
    s.stop_engine = [app]() mutable { (void)stop_engine_server(app); };
    s.restart_engine_if_allowed = [app]() mutable {
        const auto st = settings::load_settings();
        // One of the three conditions is enough to return: the local engine removed, too little
        // memory for it, or remote mode. The return comes before the stop, so in those cases the
        // server is not touched.
        if (st.local_removed || !telemetry::local_possible(ensure_ram_gb()) ||
            st.engine_mode == settings::EngineMode::Remote)
            return;
        (void)stop_engine_server(app);
        // Set between the stop and the start on purpose: after the stop, so that a status left by
        // it is replaced, and before the start, so that it cannot overwrite what the start
        // reports.
        if (auto e = app.state<llm::Engine>())
            llm::set_engine_status(*e, llm::EngineStatus::starting());
        spawn_engine_start(app);
    };
    s.record_error = [app](const std::string& etape, const std::string& code) {
        record_error_event(app, etape, code);
    };
    s.send_telemetry = [version](std::chrono::steady_clock::time_point deadline) {
        // Nothing is sent when telemetry is off or the queue is empty. The deadline is passed on
        // to the sender, and its result is dropped, so a failed send does not reach the update.
        if (telemetry::telemetry_enabled() && telemetry::pending_telemetry() > 0)
            (void)telemetry::send_telemetry_batch(version, deadline);
    };
    // exiting() gives access to a shared flag, so the assignment is seen by the code that reads it
    // elsewhere.
    s.set_exiting = [] { os::exiting() = true; };
    s.watcher_running = [] { return os::watcher_running().load(); };
    // Recorded before the installation replaces the files; checked again at the relaunch.
    s.start_relaunch = [app, recorded = util::executable_path()] {
        // The services are built in the capture list, so on the calling thread, before the new one
        // starts. The detached thread then owns them and uses nothing from this stack.
        std::thread([r = relaunch_services(app, recorded)] {
            util::thread_body([&] { updates::relaunch_after_update(r); });
        }).detach();
    };
    s.log = [](const std::string& line) { log::log_line(line); };
    return s;
}

void spawn_update_task(shell::App& app) {
    static std::once_flag once;
    // The flag is spent on the early return too: after a first call without a configured address,
    // later calls do nothing and log no second line. Capturing app by reference is enough because
    // call_once runs the lambda before it returns.
    std::call_once(once, [&app] {
        const auto& config = app.updater_config();
        if (config.endpoints.empty() || config.endpoints.front().empty()) {
            log::log_line("Mise à jour : aucune adresse de mise à jour configurée");
            return;
        }
        // A thread of its own: the task waits between attempts and at most 150 s in all.
        std::thread([services = update_services(app)] {
            // services was captured by value, so the detached thread does not depend on the
            // caller's App reference.
            util::thread_body([&] { updates::run_update_task(services); });
        }).detach();
    });
}

// Loading, changing and saving share one lock, so an update made by another holder of it cannot
// fall between the load and the save and be overwritten. The change sees just the two installation
// fields; the rest goes back as loaded. If it throws, the lock is released and nothing is saved.
// It runs with the lock held, so a slow change holds up the other users of the state.
void update_telemetry_state(const std::function<void(telemetry::InstallRecord&)>& change) {
    std::lock_guard lock(telemetry::state_lock());
    telemetry::State s = telemetry::load_telemetry_state();
    telemetry::InstallRecord r{s.install, s.installed};
    change(r);
    s.install = r.install;
    s.installed = r.installed;
    telemetry::save_telemetry_state(s);
}

void flush_telemetry(shell::App& app) {
    if (telemetry::telemetry_enabled()) telemetry::flush_telemetry(app.context().package.version);
}

// Opted out: no loop at all; earlier queues stay on disk for a later run.
void spawn_telemetry_sender(shell::App& app) {
    if (telemetry::telemetry_enabled())
        telemetry::spawn_telemetry_loop(app.context().package.version);
}

// Diagnostics follow the telemetry switch as well. It is read once, here: when it is off no loop
// starts, and switching it on later takes another call.
void spawn_diagnostics_sender(shell::App&) {
    if (telemetry::telemetry_enabled()) diagnostics::spawn_diagnostics_loop();
}

telemetry::TrackingHooks tracking_hooks(const shell::App& app) {
    telemetry::TrackingHooks h;
    h.report_empty_dictation = [weak = std::weak_ptr<shell::AppImpl>(app.impl())](bool empty) {
        auto impl = weak.lock();
        // The report is made even when the shell is gone, then with empty sources in place of the
        // App's. The flag is passed on for both values, so non-empty dictations are reported too.
        diagnostics::report_empty_dictation(
            impl ? managed_report_sources(shell::App(impl)) : diagnostics::ReportSources{}, empty);
    };
    return h;
}

account::AccountHooks account_hooks() {
    account::AccountHooks h;
    // The event carries no details: its properties are an empty JSON object, and the App is not
    // used.
    h.record_event = [](shell::App&, const std::string& name) {
        telemetry::record_event(name, shell::Json::object());
    };
    h.forget_token = [](const std::string& token) { settings::forget_token_in_kept_copies(token); };
    return h;
}

}  // namespace lumova::lib
