// What the command bodies are lent: the usage records and the site context's refresh.
#include "lib/wire_command_hooks.hpp"

#include "lib/wire_context.hpp"
#include "telemetry/record.hpp"
#include "telemetry/tracking.hpp"

namespace lumova::lib {

// The hooks ignore the App they are handed and call telemetry directly, except the context
// refresh: that one looks up the refresh hooks managed on the App it receives, and does nothing
// when there are none.
commands::CommandHooks command_hooks() {
    commands::CommandHooks h;
    h.record_event = [](shell::App&, const std::string& name, shell::Json props) {
        telemetry::record_event(name, std::move(props));
    };
    h.track_page_view = [](shell::App&, const std::string& page) {
        telemetry::track_page_view(page);
    };
    h.close_pending_action = [](shell::App&, const std::string& outcome) {
        telemetry::close_pending_action(outcome);
    };
    h.close_pending_dictation = [](shell::App&) { telemetry::close_pending_dictation(); };
    h.schedule_context_refresh = [](shell::App& app) { schedule_context_refresh(app); };
    return h;
}

}  // namespace lumova::lib
