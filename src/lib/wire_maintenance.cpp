// The account client, the usage statistics, the telemetry record, events and queue behind the
// start-up's and the bar's hooks, and the diagnostics reports. Updates and the request/dictation
// tracking keep
// stand-ins until they land.
#include "account/account.hpp"
#include "commands/account_commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "lib/wire.hpp"
#include "log/log.hpp"
#include "os/hooks.hpp"
#include "settings/settings.hpp"
#include "stats/stats.hpp"
#include "telemetry/install.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state.hpp"
#include "telemetry/state_store.hpp"

namespace lumova::lib {

void wire_maintenance() {
    os::MaintenanceHooks h;
    h.update_telemetry_state = [](shell::App&,
                                  const std::function<void(telemetry::InstallRecord&)>& change) {
        std::lock_guard lock(telemetry::state_lock());
        telemetry::State s = telemetry::load_telemetry_state();
        telemetry::InstallRecord r{s.install, s.installed};
        change(r);
        s.install = r.install;
        s.installed = r.installed;
        telemetry::save_telemetry_state(s);
    };
    h.first_day = [](shell::App&) { return stats::first_day(); };
    h.record_event = [](shell::App&, const std::string& name, shell::Json props) {
        telemetry::record_event(name, std::move(props));
    };
    h.count_pending_telemetry = [](shell::App&) { telemetry::count_pending_telemetry(); };
    h.pending_telemetry = [] { return telemetry::pending_telemetry(); };
    h.flush_telemetry = [](shell::App& app) {
        if (telemetry::telemetry_enabled())
            telemetry::flush_telemetry(app.context().package.version);
    };
    h.spawn_update_task = [](shell::App&) {};
    // Opted out: no loop at all; earlier queues stay on disk for a later run.
    h.spawn_telemetry_sender = [](shell::App& app) {
        if (telemetry::telemetry_enabled())
            telemetry::spawn_telemetry_loop(app.context().package.version);
    };
    h.spawn_diagnostics_sender = [](shell::App& app) {
        diagnostics::ReportSources src;
        src.version = app.context().package.version;
        // The microphones come through the dictation's listing once it is wired here.
        src.microphones = [] { return std::vector<std::string>{}; };
        diagnostics::set_report_sources(std::move(src));
        if (telemetry::telemetry_enabled()) diagnostics::spawn_diagnostics_loop();
    };
    h.record_error_event = [](shell::App& app, const std::string& area, const std::string& detail) {
        telemetry::record_error_event(area, detail, [app](const std::string& pair) mutable {
            os::call_if(os::maintenance_hooks().trigger_diagnostics, app, pair, std::string());
        });
    };
    h.trigger_diagnostics = [](shell::App&, const std::string& code, const std::string& detail) {
        if (!telemetry::telemetry_enabled()) return;
        diagnostics::trigger_diagnostics(
            code, detail.empty() ? std::nullopt : std::optional<std::string>(detail));
    };
    h.fetch_account_me = [](shell::App& app) -> os::AccountFetch {
        return account::fetch_account_me(app);
    };
    h.track_bar_opened = [](shell::App&, const std::string& entry) {
        telemetry::track_bar_opened(entry);
    };
    h.track_page_view = [](shell::App&, const std::string& page) {
        telemetry::track_page_view(page);
    };
    h.last_main_page = [] { return commands::last_main_page(); };
    h.close_pending_action = [](shell::App&, const std::string&) {};
    h.close_pending_dictation = [](shell::App&) {};
    os::set_maintenance_hooks(std::move(h));

    account::AccountSeams seams = account::account_seams();
    seams.record_event = [](shell::App& app, const std::string& name) {
        os::call_if(os::maintenance_hooks().record_event, app, name, shell::Json::object());
    };
    seams.forget_token = [](const std::string& token) {
        settings::forget_token_in_kept_copies(token);
    };
    account::set_account_seams(std::move(seams));
}

}  // namespace lumova::lib
