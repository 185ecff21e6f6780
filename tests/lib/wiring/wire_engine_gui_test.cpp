// The engine in the real shell: registered once, its host over the shell's windows, the
// dictation events to a bar that is not there, and the stand-ins of the maintenance hooks.
#include <gtest/gtest.h>

#include "dictation/events.hpp"
#include "lib/generated_context.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wiring.hpp"
#include "llm/support.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"

using lumova::test::pump_until;

TEST(WireEngine, HostOverTheShell) {
    lumova::test::DataHome home;
    auto assets = lumova::lib::embedded_assets();
    lumova::shell::ShellConfig config;
    config.argv = {"wire_engine_gui_test"};
    config.single_instance = false;
    auto context = lumova::lib::assemble_app_context(assets);
    context.identifier = "io.lumova.desktop.wiretest";
    auto built = lumova::shell::build_shell(config, context);
    ASSERT_TRUE(built) << built.error();
    lumova::shell::App app = *built->app;

    auto engine = lumova::lib::wire_engine(app);
    EXPECT_EQ(lumova::lib::wire_engine(app), engine) << "one Engine per process";
    EXPECT_EQ(app.state<lumova::llm::Engine>(), engine);

    // The bar is built hidden.
    EXPECT_EQ(engine->host.popup_visible(), std::optional<bool>(false));
    app.window("popup").show();
    EXPECT_TRUE(
        pump_until([&] { return engine->host.popup_visible() == std::optional<bool>(true); }));
    app.window("popup").hide();

    // No bar window at all: the event reaches nobody and nothing fails.
    app.window("popup").destroy();
    pump_until([&] { return !app.window("popup").exists().value_or(false); });
    EXPECT_NE(engine->host.popup_visible(), std::optional<bool>(true));
    lumova::dictation::emit_dictation_event(*engine->host.events,
                                            lumova::dictation::event::MicOpen{});

    engine->host.record_error_event("modele", "arret");
    EXPECT_NE(home.log_text().find("erreur modele/arret"), std::string::npos);
    engine->host.record_event("modele_local", {{"issue", "echec"}});
    engine->host.account_refresh_debounced();
    EXPECT_FALSE(engine->host.show_toast) << "no toast unless the wiring lends one";
    EXPECT_TRUE(lumova::lib::engine_wiring_hooks().show_toast);
    EXPECT_FALSE(lumova::lib::stop_engine_server(app));
}
