// At start, through the real wiring: a sheet gone stale makes the profile's sites be read again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "context/reading_state.hpp"
#include "context/refresh.hpp"
#include "context/store.hpp"
#include "lib/harness/empty_vault.hpp"
#include "fakes/site/fake_site.hpp"
#include "lib/generated_context.hpp"
#include "lib/setup.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "lib/wire_context.hpp"
#include "lib/wire_engine.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/gui_support.hpp"

namespace fs = std::filesystem;
namespace lib = lumova::lib;
namespace st = lumova::settings;
namespace context = lumova::context;
using lumova::test::pump_until;
using namespace std::chrono_literals;

namespace {

// Order matters throughout: the environment, settings and stored sheet are in place before the
// shell is built, and the hooks before setup_app runs the steps that use them.
TEST(ContextAtStart, AStaleSheetStartsAReadingOfTheProfilesSites) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    char tmpl[] = "/tmp/lumova-context-start-XXXXXX";
    // mkdtemp replaces the six X's in the buffer itself, which is why tmpl is a writable array and
    // not a pointer to a literal.
    const fs::path home = mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::unsetenv("LUMOVA_API_TOKEN");
    ::unsetenv("LUMOVA_TELEMETRY");
    ::setenv("LUMOVA_API_URL", " ", 1);  // no connectivity probe, no cloud
    st::set_token_vault(std::make_shared<lumova::test::EmptyVault>());

    lumova::fakes::FakeSite site;
    site.html("/", "<p>" + std::string(300, 'a') + "</p>");
    ASSERT_TRUE(st::update_settings([&](st::Settings& s) {
        s.onboarded = true;
        // The sheet stored below names this same URL, so the two site lists agree and only its old
        // read_at_ms sets it apart.
        s.profile.sites = {site.url()};
    }));
    // Read long ago: stale.
    ASSERT_TRUE(context::store_sheet(
        {.text = "ancienne fiche", .pages = 1, .read_at_ms = 1000, .sites = {site.url()}}));

    lumova::shell::ShellConfig config;
    config.argv = {"context_start_gui_test"};
    config.single_instance = false;
    auto app_context = lib::assemble_app_context(lib::embedded_assets());
    app_context.identifier = "io.lumova.desktop.contextstarttest";
    auto built = lumova::shell::build_shell(config, app_context);
    ASSERT_TRUE(built) << built.error();
    lumova::shell::App app = *built->app;

    // Changes shared timing through the returned reference, so it has to come before setup_app
    // schedules the refresh.
    context::refresh_timing() = {100ms, 100ms, 50ms};
    lib::wire_engine(app, {});
    app.manage(std::make_shared<const context::RefreshHooks>(lib::refresh_hooks(app)));
    // Only the two context steps are taken from the defaults; the others stay as SetupSteps
    // initialises them.
    lib::SetupSteps steps;
    steps.load_context = lib::default_setup_steps().load_context;
    steps.schedule_context_refresh = lib::default_setup_steps().schedule_context_refresh;
    lib::setup_app(app, steps);

    auto asked = [&](const char* path) {
        // One local list gives both iterators the same container. The match is on the whole path,
        // so "/sitemap.xml" does not count as "/".
        auto r = site.requests();
        return std::find(r.begin(), r.end(), path) != r.end();
    };
    // Seeing these requests first proves that a reading began; otherwise the wait for
    // context_reading() to turn false could succeed before anything had started.
    EXPECT_TRUE(pump_until([&] { return asked("/sitemap.xml") && asked("/"); }, 20s));
    // The reading ends (the model is unreachable here) and the old sheet stays.
    EXPECT_TRUE(pump_until([] { return !context::context_reading(); }, 60s));
    auto kept = context::load_context();
    // Fatal, because the next line dereferences kept.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "ancienne fiche");
}

}  // namespace
