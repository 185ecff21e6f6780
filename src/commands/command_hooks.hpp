#pragma once
// What the command bodies need of the modules above them: the usage records and the site
// context's refresh. src/lib builds it once and manages it on the app; the dispatcher hands it to
// each call. An empty function is skipped by its caller.
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace lumova::commands {

struct CommandHooks {
    std::function<void(shell::App&, const std::string& name, shell::Json properties)> record_event;
    std::function<void(shell::App&, const std::string& page)> track_page_view;
    // Settles the pending request with an outcome ("annule", "copie", ...) and the pending
    // dictation as cancelled.
    std::function<void(shell::App&, const std::string& outcome)> close_pending_action;
    std::function<void(shell::App&)> close_pending_dictation;
    // The delayed reading of the profile's sites, once they changed.
    std::function<void(shell::App&)> schedule_context_refresh;
};

}  // namespace lumova::commands
