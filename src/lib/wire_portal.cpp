#include "lib/wire_portal.hpp"

#include "dictation/session.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"

namespace lumova::lib {

os::portal::ShortcutHooks shortcut_hooks() {
    os::portal::ShortcutHooks hooks;
    hooks.run_summon = [](shell::App& app) { os::run_summon(app); };
    hooks.raise_popup_if_visible = [](shell::App& app) { os::raise_popup_if_visible(app); };
    hooks.dictation_press = [](shell::App&, os::portal::Clock::time_point now) {
        dictation::dictation_press(now);
    };
    hooks.dictation_release = [](shell::App&, os::portal::Clock::time_point now) {
        dictation::dictation_release(now);
    };
    return hooks;
}

}  // namespace lumova::lib
