// The company-site context and the user's activity.
#include "lib/wire.hpp"
#include "lib/wire_context.hpp"
#include "os/hooks.hpp"

namespace lumova::lib {

void wire_assistant() {
    os::AssistantHooks h;
    wire_context(h);
    os::set_assistant_hooks(std::move(h));
}

}  // namespace lumova::lib
