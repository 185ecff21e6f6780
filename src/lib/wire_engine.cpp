// Stand-in until the local engine lands: the memory figure is real (the 7 GiB rule depends on
// it); starting, watching and stopping the engine do nothing.
#include "lib/wire.hpp"
#include "os/hooks.hpp"
#include "telemetry/install.hpp"

namespace lumova::lib {

void wire_engine() {
    os::EngineHooks h;
    h.ram_gib = [] {
        static const double gib = telemetry::machine_mem_total_gib();
        return gib;
    };
    h.spawn_engine_start = [](shell::App&) {};
    h.ensure_local_engine = [](shell::App&) {};
    h.stop_engine_server = [](shell::App&) {};
    os::set_engine_hooks(std::move(h));
}

}  // namespace lumova::lib
