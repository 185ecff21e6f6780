// The account client, the usage statistics and the telemetry record behind the start-up's and the
// bar's hooks. Telemetry events, the queue, diagnostics and updates keep stand-ins until they
// land; the error record logs its line as the real one does.
#include <fmt/format.h>

#include "account/account.hpp"
#include "commands/account_commands.hpp"
#include "lib/wire.hpp"
#include "log/log.hpp"
#include "os/hooks.hpp"
#include "stats/stats.hpp"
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
    h.record_event = [](shell::App&, const std::string&, shell::Json) {};
    h.count_pending_telemetry = [](shell::App&) {};
    h.pending_telemetry = [] { return std::uint64_t{0}; };
    h.flush_telemetry = [](shell::App&) {};
    h.spawn_update_task = [](shell::App&) {};
    h.spawn_telemetry_sender = [](shell::App&) {};
    h.spawn_diagnostics_sender = [](shell::App&) {};
    h.record_error_event = [](shell::App&, const std::string& area, const std::string& detail) {
        log::log_line(fmt::format("erreur {}/{}", area, detail));
    };
    h.trigger_diagnostics = [](shell::App&, const std::string&, const std::string&) {};
    h.fetch_account_me = [](shell::App& app) -> os::AccountFetch {
        return account::fetch_account_me(app);
    };
    h.track_bar_opened = [](shell::App&, const std::string&) {};
    h.track_page_view = [](shell::App&, const std::string&) {};
    h.last_main_page = [] { return commands::last_main_page(); };
    h.close_pending_action = [](shell::App&, const std::string&) {};
    h.close_pending_dictation = [](shell::App&) {};
    os::set_maintenance_hooks(std::move(h));

    account::AccountSeams seams = account::account_seams();
    seams.record_event = [](shell::App& app, const std::string& name) {
        os::call_if(os::maintenance_hooks().record_event, app, name, shell::Json::object());
    };
    account::set_account_seams(std::move(seams));
}

}  // namespace lumova::lib
