/*
 * Fills the hooks of the global shortcuts. Summon and bar raise go straight to os, while press and
 * release look the Dictation up at each event and pass on the time they were given. A key event
 * that finds no Dictation managed is dropped.
 */
#include "lib/wire_portal.hpp"

#include "dictation_session/session.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"

namespace lumova::lib {

namespace {

std::shared_ptr<dictation::Dictation> dictation_of(const shell::App& app) {
    return app.state<dictation::Dictation>();
}

}  // namespace

os::portal::ShortcutHooks shortcut_hooks() {
    os::portal::ShortcutHooks hooks;
    hooks.run_summon = [](shell::App& app) { os::run_summon(app); };
    hooks.raise_popup_if_visible = [](shell::App& app) { os::raise_popup_if_visible(app); };
    hooks.dictation_press = [](shell::App& app, os::portal::Clock::time_point now) {
        if (auto dictation = dictation_of(app)) dictation->press(now);
    };
    hooks.dictation_release = [](shell::App& app, os::portal::Clock::time_point now) {
        if (auto dictation = dictation_of(app)) dictation->release(now);
    };
    return hooks;
}

}  // namespace lumova::lib
