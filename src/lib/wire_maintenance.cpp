// Stand-ins until telemetry, statistics, diagnostics, updates and the account client land. They
// do nothing, except the error record, which logs its line as the real one does.
#include <fmt/format.h>

#include "lib/wire.hpp"
#include "log/log.hpp"
#include "os/hooks.hpp"

namespace lumova::lib {

void wire_maintenance() {
    os::MaintenanceHooks h;
    h.update_telemetry_state = [](shell::App&,
                                  const std::function<void(telemetry::InstallRecord&)>&) {};
    h.first_day = [](shell::App&) -> std::optional<std::int64_t> { return std::nullopt; };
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
    h.fetch_account_me = [](shell::App&) -> os::AccountFetch { return std::nullopt; };
    h.track_bar_opened = [](shell::App&, const std::string&) {};
    h.track_page_view = [](shell::App&, const std::string&) {};
    h.last_main_page = [] { return std::string("accueil"); };
    os::set_maintenance_hooks(std::move(h));
}

}  // namespace lumova::lib
