// The built pages in the real shell with the real context: each window shows its label and gets
// the core's reply to its command (the UI language).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/generated_context.hpp"
#include "lib/wire_commands.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

using lumova::test::pump_until;
using lumova::test::run_js;

TEST(Pages, EachWindowShowsItsLabelAndTheReplyToItsCommand) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    ASSERT_TRUE(index);
    if (index->find("root") == std::string::npos) {
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    }
    // The reply is the UI language: settings in a home of the test's own, the system in French.
    char home[] = "/tmp/lumova-pages-XXXXXX";
    ASSERT_TRUE(mkdtemp(home));
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    ::setenv("LANGUAGE", "fr_FR", 1);
    lumova::shell::ShellConfig config;
    config.argv = {"pages_gui_test"};
    config.single_instance = false;
    config.command_handler = lumova::lib::command_dispatcher();
    auto context = lumova::lib::assemble_app_context(assets);
    context.identifier = "io.lumova.desktop.pagestest";
    auto built = lumova::shell::build_shell(config, context);
    ASSERT_TRUE(built) << built.error();
    lumova::shell::App app = *built->app;
    for (const char* label : {"main", "popup"}) {
        auto* view = lumova::shell::testing::web_view(app, label);
        std::optional<nlohmann::json> shown;
        ASSERT_TRUE(pump_until([&] {
            shown = run_js(view,
                           "const l = document.querySelector('[data-testid=label]');"
                           " const r = document.querySelector('[data-testid=reply]');"
                           " return l && r ? [l.textContent, r.textContent] : null;");
            return shown && !shown->is_null();
        })) << label;
        EXPECT_EQ(*shown, (nlohmann::json::array({label, std::string("réponse du cœur pour « ") +
                                                             label + " » : fr"})));
        // Styles come from the scheme too.
        EXPECT_EQ(run_js(view, "return getComputedStyle(document.querySelector('h1')).fontWeight;"),
                  "700");
    }
}
