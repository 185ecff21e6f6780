// A bar request that nothing can answer, in the real shell with the real pages and core: the
// cloud stand-in stopped, the local engine failed (no model on disk, its download refused). The
// user's correction ends on an error that names the cloud's unreachable text and why the local
// AI could not take over, and neither the footer nor the badge says the local AI is loading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/generated_context.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/wiring.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);

// Runs the script in the page until it returns exactly JSON true, turning the GUI loop between
// tries; an empty result from run_js or a merely truthy value counts as not yet. If the limit
// passes, the first 800 characters of the page's text go to stdout, so a failed wait tells what
// was on screen.
bool wait_js(WebKitWebView* view, const std::string& test) {
    if (pump_until([&] { return run_js(view, test) == json(true); }, page_limit)) return true;
    auto page =
        run_js(view, "return document.body ? document.body.textContent.slice(0, 800) : '';");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
    return false;
}

// The script yields null when the element is missing, which lets a caller tell an absent element
// from an empty one. The id goes unquoted into the attribute selector, so it must be a plain CSS
// identifier such as result-error.
std::string text_of(const char* test_id) {
    return std::string("const e = document.querySelector('[data-testid=") + test_id +
           "]'); return e ? e.textContent : null;";
}

}  // namespace

TEST(BarRunUnanswered, NamesTheCloudAndTheLocalFailureAndNeverSaysLoading) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos)
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    lumova::fakes::FakeCloud cloud;
    char tmpl[] = "/tmp/lumova-unanswered-gui-XXXXXX";
    // mkdtemp writes the final name over the X's, hence a writable array and not a pointer to a
    // literal.
    const fs::path home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache"}) fs::create_directories(home / dir);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // The texts checked at the end are French, so the inherited locale variables are cleared and
    // LANGUAGE names the language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    // Written after the variables above, so that the settings go to the temporary home, and before
    // the shell is built on them.
    ASSERT_TRUE(lumova::settings::update_settings([](lumova::settings::Settings& s) {
        s.engine_mode = lumova::settings::EngineMode::Auto;
        s.onboarded = true;
    }));
    // The model's hub refuses: every start of the engine fails at its download.
    auto files = lumova::llm::builtin_model_files();
    // A loopback port where nothing normally listens refuses the connection at once, so the
    // download fails quickly and without the network.
    files.main.url = "http://127.0.0.1:1/modele.gguf";
    files.main.size = 6;
    files.main.sha256.clear();
    lumova::llm::set_active_model_files(files);
    // The run's own start has failed before its wait first looks.
    lumova::llm::run_config().ready_poll = std::chrono::seconds(1);

    auto built = lumova::test::build_wired_shell(lumova::lib::default_wiring(), assets,
                                                 "run_unanswered_gui_test",
                                                 "io.lumova.desktop.unansweredguitest");
    ASSERT_TRUE(built) << built.error();
    lumova::shell::App app = *built;
    auto engine = app.state<lumova::llm::Engine>();
    ASSERT_TRUE(engine);
    if (lumova::llm::ensure_ram_gb() < 7.0) GTEST_SKIP() << "too little memory for the local AI";
    lumova::llm::spawn_engine_start(*engine);
    // Both conditions count: the start is no longer in flight and its error has been published.
    // The request made later then meets a settled failure.
    ASSERT_TRUE(pump_until(
        [&] {
            return !engine->starting.load() && lumova::llm::current_engine_status(*engine).kind ==
                                                   lumova::llm::EngineStatus::Kind::Error;
        },
        page_limit));
    // Stopped after the shell is built: the configured address stays the same, but nothing answers
    // there by the time the correction runs.
    cloud.stop();

    auto* view = lumova::shell::testing::web_view(app, "popup");
    ASSERT_TRUE(wait_js(view, "return !!window.__LUMOVA__ && document.readyState === 'complete';"));
    lumova::os::SummonPayload payload;
    payload.text = "Bonjour, je suis passé hier au bureau.";
    payload.can_insert = true;
    // The page may not listen yet when a summon is emitted, so it is sent again every half second.
    // The chip is looked for first, so no further summon goes out once it shows.
    ASSERT_TRUE(pump_until(
        [&] {
            auto shown = run_js(view, "return !!document.querySelector('[data-testid=chip]');");
            if (shown == json(true)) return true;
            lumova::os::emit_summon(app, payload);
            lumova::test::pump_for(std::chrono::milliseconds(500));
            return false;
        },
        page_limit));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-testid=engine-badge]');"));
    // The first option is the correction: Enter runs it.
    ASSERT_TRUE(run_js(view,
                       "const e = document.querySelector('[data-testid=bar-input]');"
                       " e.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true,"
                       " cancelable: true})); return true;"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-testid=result-error]');"));

    // Checked to be a string first, since get<std::string> throws on the null of a missing
    // element.
    const auto error = run_js(view, text_of("result-error"));
    ASSERT_TRUE(error && error->is_string());
    const std::string shown = error->get<std::string>();
    // The prefix fixes the order: the cloud's text comes first, the local failure after it. The
    // next check stops at the opening of the download error and leaves its detail free.
    EXPECT_TRUE(shown.starts_with("Le serveur lumova est injoignable (connexion Internet ?). "))
        << shown;
    EXPECT_NE(shown.find("L'IA locale n'a pas pu démarrer (Téléchargement impossible : "),
              std::string::npos)
        << shown;
    // Null means that the footer has no status element at all, not that it is empty.
    EXPECT_EQ(run_js(view, text_of("footer-status")), json(nullptr));
    EXPECT_EQ(run_js(view, text_of("engine-badge")), json("IA locale · indisponible"));
    // The whole page is searched as well, so a loading message outside the footer and the badge
    // fails the test too.
    const auto body = run_js(view, "return document.body.textContent;");
    ASSERT_TRUE(body && body->is_string());
    EXPECT_EQ(body->get<std::string>().find("IA locale · chargement"), std::string::npos) << body->dump();
    EXPECT_EQ(body->get<std::string>().find("se charge"), std::string::npos) << body->dump();
    std::error_code ec;
    fs::remove_all(home, ec);
}
