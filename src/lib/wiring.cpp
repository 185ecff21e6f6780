#include "lib/wiring.hpp"

#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "lib/wire_actions.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wire_connectivity.hpp"
#include "lib/wire_context.hpp"
#include "lib/wire_dictation.hpp"
#include "lib/wire_documents.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_maintenance.hpp"
#include "lib/wire_portal.hpp"
#include "lib/wire_requests.hpp"
#include "lib/wire_summon.hpp"
#include "lib/wire_telemetry.hpp"
#include "os/placement.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"
#include "util/runtime.hpp"

namespace lumova::lib {

void wire_app(shell::App& app) {
    // The offline flag with its probes; the hooks below reach it through the App.
    app.manage(std::make_shared<connectivity::Connectivity>(connectivity_reporting(app)));
    app.manage(std::make_shared<const os::BarHooks>(bar_hooks()));
    app.manage(std::make_shared<const commands::CommandHooks>(command_hooks()));
    app.manage(std::make_shared<const commands::AssistantHooks>(assistant_hooks()));
    app.manage(std::make_shared<const commands::run::RunHooks>(run_hooks(app)));
    app.manage(std::make_shared<const commands::PlacementHooks>(placement_hooks(app)));
    app.manage(std::make_shared<const context::RefreshHooks>(refresh_hooks(app)));
    app.manage(std::make_shared<const os::FileListHooks>(file_list_hooks()));
    app.manage(std::make_shared<const os::portal::SessionHooks>(session_hooks()));
    app.manage(std::make_shared<const os::portal::ShortcutHooks>(shortcut_hooks()));
    app.manage(std::make_shared<const diagnostics::ReportSources>(report_sources(app)));
    app.manage(std::make_shared<const account::AccountHooks>(account_hooks()));
}

Wiring default_wiring() {
    Wiring w;
    w.on_second_instance = on_second_instance;
    w.register_state = [](shell::App& app) {
        // The first load of the settings draws and saves the installation's identifier in a new
        // home: done while the shell builds its windows, not by the set-up on the GUI thread.
        util::spawn_blocking_detached([] { (void)settings::load_settings(); });
        wire_app(app);
        wire_engine(app, engine_wiring_hooks());
        app.manage(std::make_shared<dictation::Dictation>(dictation_hooks(app)));
    };
    w.dispatcher = command_dispatcher();
    w.setup = [](shell::App& app) {
        wire_summon(app);
        setup_app(app);
        // A start that shows no window (an onboarded `--au-demarrage`) has no first paint to
        // wait for: the held pages load now. A kept show, or a page already ready, paints first.
        if (os::pending_popup_mode() == os::no_popup_mode && !os::popup_page_ready())
            app.load_deferred_pages();
    };
    w.on_window_event = on_main_window_event;
    w.on_run_event = [](shell::App& app, shell::RunEvent& event) { on_run_event(app, event); };
    w.on_composited_changed = os::replace_popup_for_screen;
    return w;
}

}  // namespace lumova::lib
