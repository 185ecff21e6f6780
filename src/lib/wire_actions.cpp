// Stand-ins for the assistant commands' services until the captured files land (no files); the
// site refresh is the real one.
#include "commands/assistant_services.hpp"
#include "lib/wire.hpp"
#include "lib/wire_context.hpp"
#include "settings/settings.hpp"

namespace lumova::lib {

void wire_actions() {
    commands::AssistantServices s;
    s.entry_texts = [] { return std::optional<std::string>{}; };
    wire_context(s);
    commands::set_assistant_services(std::move(s));
}

}  // namespace lumova::lib
