#include "lib/wire_portal.hpp"

#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/portal/shortcuts.hpp"

namespace lumova::lib {

void wire_portal(shell::App&) {
    os::portal::ShortcutHooks hooks;
    hooks.run_summon = [](shell::App& app) { os::run_summon(app); };
    hooks.raise_popup_if_visible = [](shell::App& app) { os::raise_popup_if_visible(app); };
    // Stand-ins until the dictation slot lands: a press is seen, nothing more.
    hooks.dictation_press = [](shell::App&, os::portal::Clock::time_point) {};
    hooks.dictation_release = [](shell::App&, os::portal::Clock::time_point) {};
    os::portal::set_shortcut_hooks(std::move(hooks));
}

}  // namespace lumova::lib
