// Stand-ins for the assistant commands' services until the captured files and the site reader
// land: no files, no reading; with no site the sheet is cleared as the real refresh does.
#include "commands/assistant_services.hpp"
#include "context/store.hpp"
#include "inputs/store.hpp"
#include "lib/wire.hpp"
#include "settings/settings.hpp"

namespace lumova::lib {

void wire_actions() {
    commands::AssistantServices s;
    s.entry_texts = []() -> std::optional<std::string> {
        auto stored = inputs::get_inputs();
        return stored ? inputs::join_entry_texts(stored->files) : std::nullopt;
    };
    s.site_reading = [] { return false; };
    s.site_reading_error = [] { return std::optional<std::string>{}; };
    s.refresh_site_context = [](shell::App& app) {
        if (!settings::load_settings().profile.sites.empty()) return;  // the site reader's work
        (void)context::delete_sheet();
        app.emit("context-changed", nullptr);
    };
    commands::set_assistant_services(std::move(s));
}

}  // namespace lumova::lib
