#include "lib/wire_portal.hpp"

#include "dictation/session.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/portal/shortcuts.hpp"

namespace lumova::lib {

namespace {

std::shared_ptr<dictation::Dictation> dictation_of(const shell::App& app) {
    return app.impl() ? app.state<dictation::Dictation>() : nullptr;
}

}  // namespace

void wire_portal(shell::App&) {
    os::portal::ShortcutHooks hooks;
    hooks.run_summon = [](shell::App& app) { os::run_summon(app); };
    hooks.raise_popup_if_visible = [](shell::App& app) { os::raise_popup_if_visible(app); };
    hooks.dictation_press = [](shell::App& app, os::portal::Clock::time_point now) {
        if (auto dictation = dictation_of(app)) dictation->press(now);
    };
    hooks.dictation_release = [](shell::App& app, os::portal::Clock::time_point now) {
        if (auto dictation = dictation_of(app)) dictation->release(now);
    };
    os::portal::set_shortcut_hooks(std::move(hooks));
}

}  // namespace lumova::lib
