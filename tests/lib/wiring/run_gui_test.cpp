// Bar requests in the real shell with the real pages and core, against the cloud stand-in: a bar
// page reloaded while an answer streams never receives the old answer's later messages (its new
// channels reuse the old numbers) and runs its next request; a second request started from a new
// summon while the first still streams shows only its own answer.
//
// Each test runs in a process of its own, so the environment it sets before the shell starts is
// the one the core and WebKit see.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/run/run.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "lib/harness/wired_shell.hpp"

using lumova::test::pump_for;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);
// Between two pieces of a streamed answer.
constexpr int pace_ms = 40;
// Time given to messages already posted to reach the page before checking it got none.
constexpr std::chrono::milliseconds settle(400);

// Runs the core finished, counted where the runner records its usage (after its last message).
std::atomic<int> finished_runs{0};

struct Bar {
    lumova::fakes::FakeCloud cloud;
    fs::path home;
    std::optional<lumova::shell::App> app;
    std::string skip;

    WebKitWebView* popup() const { return lumova::shell::testing::web_view(*app, "popup"); }
};

void start(Bar& b) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        b.skip = "pages built without npm (stand-in page)";
        return;
    }
    char tmpl[] = "/tmp/lumova-run-gui-XXXXXX";
    b.home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache"}) fs::create_directories(b.home / dir);
    ::setenv("HOME", b.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (b.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (b.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (b.home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("LUMOVA_API_URL", (b.cloud.url() + "/v1").c_str(), 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    // Every request goes to the cloud stand-in: no local engine in these tests.
    ASSERT_TRUE(lumova::settings::update_settings([](lumova::settings::Settings& s) {
        s.engine_mode = lumova::settings::EngineMode::Remote;
    }));

    auto wiring = lumova::lib::default_wiring();
    wiring.register_state = [wired = wiring.register_state](lumova::shell::App& app) {
        wired(app);
        auto hooks = *app.state<const lumova::commands::run::RunHooks>();
        hooks.record_usage = [inner = hooks.record_usage](bool local, const std::string& label,
                                                          std::optional<std::size_t> words,
                                                          std::size_t input_words) {
            if (inner) inner(local, label, words, input_words);
            finished_runs.fetch_add(1);
        };
        app.manage(std::make_shared<const lumova::commands::run::RunHooks>(std::move(hooks)));
    };

    auto built = lumova::test::build_wired_shell(wiring, assets, "run_gui_test",
                                                 "io.lumova.desktop.runguitest");
    if (!built) {
        ADD_FAILURE() << built.error();
        return;
    }
    b.app = *built;
}

bool wait_js(WebKitWebView* view, const std::string& test,
             std::chrono::milliseconds limit = page_limit) {
    if (pump_until([&] { return run_js(view, test) == json(true); }, limit)) return true;
    auto page =
        run_js(view, "return document.body ? document.body.textContent.slice(0, 600) : '';");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
    return false;
}

bool wait_runs(int n) {
    return pump_until([&] { return finished_runs.load() >= n; }, page_limit);
}

// Starts `run` from the page itself: its channel's messages and the reply are kept in the page.
// Gives the channel's number.
std::optional<json> start_run(WebKitWebView* view, const std::string& consigne) {
    return run_js(view,
                  "window.__got = []; window.__reply = undefined;"
                  " const ch = new window.__LUMOVA__.Channel((m) => window.__got.push(m));"
                  " window.__LUMOVA__.invoke('run', {request: {consigne: " +
                      json(consigne).dump() +
                      ", text: 'bonjour'}, onEvent: ch}).then("
                      "(v) => { window.__reply = {ok: v}; },"
                      " (e) => { window.__reply = {error: String(e)}; });"
                      " return ch.id;");
}

json deltas_of(const std::vector<std::string>& pieces) {
    json out = json::array();
    for (const auto& p : pieces) out.push_back(p);
    return out;
}

json stream_of(const std::vector<std::string>& pieces) {
    json out = json::array({{{"type", "engine"}, {"kind", "remote"}}});
    for (const auto& p : pieces) out.push_back({{"type", "delta"}, {"text", p}});
    out.push_back({{"type", "done"}});
    return out;
}

// The bar opens on a summon once its page listens; its input then shows the placeholder.
bool open_bar(Bar& b) {
    return pump_until(
        [&] {
            auto shown = run_js(b.popup(),
                                "const e = document.querySelector('[data-testid=bar-input]');"
                                " return e ? e.placeholder : null;");
            if (shown == json("Demande quelque chose à lumova…")) return true;
            auto listening =
                run_js(b.popup(), "return !!document.documentElement.classList.contains('popup');");
            if (listening == json(true)) lumova::os::emit_summon(*b.app, {});
            pump_for(std::chrono::milliseconds(1000));
            return false;
        },
        page_limit);
}

// Types a free request into the bar and sends it with Enter, as the user does.
std::string ask(const std::string& text) {
    return "const e = document.querySelector('[data-testid=bar-input]');"
           " const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype,"
           " 'value').set; set.call(e, " +
           json(text).dump() +
           "); e.dispatchEvent(new Event('input', {bubbles: true}));"
           " await new Promise((r) => setTimeout(r, 50));"
           " e.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true,"
           " cancelable: true})); return true;";
}

const char* shown_answer =
    "const v = document.querySelector('[data-testid=result-view]');"
    " return v ? v.textContent : null;";

}  // namespace

TEST(BarRun, AReloadMidStreamDropsTheOldAnswerAndTheNextRunWorks) {
    Bar b;
    start(b);
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.popup();
    ASSERT_TRUE(wait_js(view, "return !!window.__LUMOVA__ && document.readyState === 'complete';"));

    std::vector<std::string> old_pieces, new_pieces{"Nouveau", " départ", "."};
    for (int i = 1; i <= 6; ++i) old_pieces.push_back(" ancien-" + std::to_string(i));
    // The first answer stops after two pieces until the test lets it go on.
    b.cloud.set("chat.script", json::array({{{"deltas", deltas_of(old_pieces)},
                                             {"hold_after", 2},
                                             {"hold_key", "suite"},
                                             {"pace_ms", pace_ms}},
                                            {{"deltas", deltas_of(new_pieces)}}})
                                   .dump());

    const auto old_channel = start_run(view, "Raconte longuement");
    ASSERT_TRUE(old_channel && old_channel->is_number())
        << (old_channel ? old_channel->dump() : "");
    // Streaming: the engine message and two pieces are in.
    ASSERT_TRUE(wait_js(view, "return window.__got.length >= 3;"));
    ASSERT_EQ(run_js(view, "window.__oldDocument = true; return true;"), json(true));
    webkit_web_view_reload(view);
    ASSERT_TRUE(wait_js(view,
                        "return window.__oldDocument === undefined && !!window.__LUMOVA__ &&"
                        " document.readyState === 'complete';"));

    // The new document numbers its channels from the start again: the old answer's later
    // messages carry the same number and must still not reach it.
    const auto new_channel = start_run(view, "Dis bonjour");
    ASSERT_TRUE(new_channel);
    EXPECT_EQ(*new_channel, *old_channel);
    ASSERT_TRUE(wait_js(view, "return window.__reply !== undefined;"));
    EXPECT_EQ(run_js(view, "return window.__reply;"), json({{"ok", nullptr}}));
    EXPECT_EQ(finished_runs.load(), 1);
    // The first answer goes on to its end in the core, for a page that is gone.
    b.cloud.set("suite", "1");
    ASSERT_TRUE(wait_runs(2));
    pump_for(settle);
    EXPECT_EQ(run_js(view, "return window.__got;"), stream_of(new_pieces));
    EXPECT_EQ(b.cloud.count("/v1/chat/completions"), 2u);

    // And the page goes on answering requests.
    b.cloud.set("chat.deltas", R"(["Encore"])");
    ASSERT_TRUE(start_run(view, "Dis encore"));
    ASSERT_TRUE(wait_js(view, "return window.__reply !== undefined;"));
    EXPECT_EQ(run_js(view, "return window.__got;"), stream_of({"Encore"}));
}

TEST(BarRun, ASecondRequestWhileOneStreamsShowsOnlyItsOwnAnswer) {
    Bar b;
    start(b);
    if (!b.skip.empty()) GTEST_SKIP() << b.skip;
    ASSERT_TRUE(b.app);
    auto* view = b.popup();
    ASSERT_TRUE(open_bar(b));

    std::vector<std::string> first;
    for (int i = 1; i <= 6; ++i) first.push_back("Alpha" + std::to_string(i) + " ");
    // The first answer stops after two pieces until the second request has left; then both
    // stream at once.
    b.cloud.set("chat.script",
                json::array({{{"deltas", deltas_of(first)},
                              {"hold_after", 2},
                              {"hold_key", "suite"},
                              {"pace_ms", pace_ms}},
                             {{"deltas", {"Bravo1 ", "Bravo2"}}, {"pace_ms", pace_ms}}})
                    .dump());

    ASSERT_EQ(run_js(view, ask("Xylophone premier")), json(true));
    // The first answer is under way: its request reached the cloud, which holds it after two
    // pieces.
    ASSERT_TRUE(pump_until([&] { return b.cloud.count("/v1/chat/completions") == 1; }, page_limit));
    pump_for(settle);
    // A new summon while the answer streams, then a second request from the fresh bar.
    ASSERT_FALSE(lumova::os::emit_summon(*b.app, {}));
    ASSERT_TRUE(wait_js(view,
                        "const e = document.querySelector('[data-testid=bar-input]');"
                        " return !!e && e.placeholder === 'Demande quelque chose à lumova…' &&"
                        " !document.querySelector('[data-testid=result-view]');"));
    EXPECT_EQ(finished_runs.load(), 0);
    ASSERT_EQ(run_js(view, ask("Xylophone second")), json(true));
    ASSERT_TRUE(pump_until([&] { return b.cloud.count("/v1/chat/completions") == 2; }, page_limit));
    b.cloud.set("suite", "1");

    // Both runs end in the core; the bar shows the second answer alone.
    ASSERT_TRUE(wait_runs(2));
    ASSERT_TRUE(wait_js(view,
                        "const v = document.querySelector('[data-testid=result-view]');"
                        " return !!v && v.textContent.includes('Bravo1 Bravo2');"));
    pump_for(settle);
    const auto shown = run_js(view, shown_answer);
    ASSERT_TRUE(shown && shown->is_string());
    EXPECT_EQ(shown->get<std::string>().find("Alpha"), std::string::npos) << *shown;
    const auto requests = b.cloud.requests();
    ASSERT_EQ(b.cloud.count("/v1/chat/completions"), 2u);
    std::vector<std::string> bodies;
    for (const auto& r : requests)
        if (r.path == "/v1/chat/completions") bodies.push_back(r.body);
    EXPECT_NE(bodies[0].find("Xylophone premier"), std::string::npos);
    EXPECT_NE(bodies[1].find("Xylophone second"), std::string::npos);
}
