// Stand-in until the site context lands: no delayed refresh, no activity record.
#include "lib/wire.hpp"
#include "os/hooks.hpp"

namespace lumova::lib {

void wire_assistant() {
    os::AssistantHooks h;
    h.schedule_context_refresh = [](shell::App&) {};
    h.note_user_activity = [] {};
    os::set_assistant_hooks(std::move(h));
}

}  // namespace lumova::lib
