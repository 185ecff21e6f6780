// The command surface behind the real page bridge: two real web views, the built pages, the
// program's dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/support.hpp"
#include "commands/table.hpp"
#include "dictation/events.hpp"
#include "dictation_session/session.hpp"
#include "lib/generated_context.hpp"
#include "lib/harness/x_desk.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wire_engine.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "tray/tray.hpp"
#include "util/runtime.hpp"

namespace cmd = lumova::commands;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The bar's rows copy to the clipboard and send keys: an X server of this suite's own
        // keeps them from the tests beside it.
        desk = new lumova::test::Desk;
        ASSERT_TRUE(desk->ready);
        home = new lumova::test::TempHome;
        ::setenv("LANGUAGE", "fr", 1);
        // Commands that hand a file or a panel to the desktop reach recording stand-ins, never a
        // program of the machine.
        desktop = new lumova::test::Recorder(home->root, {"xdg-open", "gnome-control-center"});
        auto assets = lumova::lib::embedded_assets();
        lumova::shell::ShellConfig config;
        config.argv = {"commands_bridge_test"};
        config.single_instance = false;
        config.command_handler = lumova::lib::command_dispatcher();
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.commandstest";
        auto built = lumova::shell::build_shell(config, context);
        ASSERT_TRUE(built) << built.error();
        app = new lumova::shell::App(*built->app);
        for (const char* label : {"main", "popup"}) {
            auto* view = lumova::shell::testing::web_view(*app, label);
            ASSERT_TRUE(pump_until([&] {
                auto ready = run_js(view, "return !!window.__LUMOVA__;");
                return ready && *ready == true;
            })) << label;
        }
    }
    static WebKitWebView* view(const char* label) {
        return lumova::shell::testing::web_view(*app, label);
    }
    // Runs `body` with `L` the page's bridge and `settle(p)` giving {ok, v} or {ok, e}.
    static json js(const char* label, const std::string& body,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto r = run_js(view(label),
                        "const L = window.__LUMOVA__;"
                        " const settle = (p) => p.then((v) => ({ok: true, v}),"
                        " (e) => ({ok: false, e}));\n" +
                            body,
                        limit);
        return r.value_or(json("échec du script"));
    }
    static inline lumova::test::Desk* desk = nullptr;
    static inline lumova::test::TempHome* home = nullptr;
    static inline lumova::test::Recorder* desktop = nullptr;
    static inline lumova::shell::App* app = nullptr;
};

}  // namespace

TEST_F(Bridge, APageGetsTheseAnswers) {
    json out = js("main",
                  "return [await settle(L.invoke('nope', {})),"
                  " await settle(L.invoke('set_dictation_silence', {silence: 3}))];");
    ASSERT_TRUE(out.is_array()) << out;
    // The bar's own command, from the bar.
    out.push_back(js("popup", "return await settle(L.invoke('hide_popup', {}));"));
    for (json answer : js("main",
                          "return [await settle(L.invoke('app_language', {})),"
                          " await settle(L.invoke('Run', {}))];"))
        out.push_back(answer);
    EXPECT_EQ(out, json::parse(R"([
      {"ok": false, "e": "Commande introuvable : nope"},
      {"ok": false, "e": "Commande set_dictation_silence : argument « silence » invalide : invalid type: integer `3`, expected string or map"},
      {"ok": true, "v": null},
      {"ok": true, "v": {"language": "fr", "system": "fr"}},
      {"ok": false, "e": "Commande introuvable : Run"}
    ])"));
}

TEST_F(Bridge, UnawaitedSettersAndReadsKeepTheirOrder) {
    json out = js("main",
                  "const ps = [];"
                  " for (let i = 0; i < 20; i++) {"
                  "   ps.push(L.invoke('set_keep_in_clipboard', {enabled: i % 2 === 0}));"
                  "   ps.push(L.invoke('get_settings', {}).then((s) => s.keepInClipboard));"
                  " }"
                  " return await Promise.all(ps);");
    ASSERT_TRUE(out.is_array()) << out;
    ASSERT_EQ(out.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(out[2 * i], nullptr) << i;
        EXPECT_EQ(out[2 * i + 1], i % 2 == 0) << i;
    }
}

TEST_F(Bridge, OpenMainWithAViewNavigatesOnlyTheMainWindow) {
    for (const char* label : {"main", "popup"})
        ASSERT_EQ(js(label,
                     "window.__nav = [];"
                     " await L.listen('lumova-navigate', (e) => window.__nav.push(e.payload));"
                     " return true;"),
                  true);
    ASSERT_EQ(js("popup", "return await L.invoke('open_main', {view: 'settings'});"), nullptr);
    json nav;
    ASSERT_TRUE(pump_until([&] {
        nav = js("main", "return window.__nav;");
        return nav.size() == 1;
    }));
    EXPECT_EQ(nav, json::array({"settings"}));
    // Without a view, no event: one sent would reach the page before the reply.
    EXPECT_EQ(js("main",
                 "await L.invoke('open_main', {}); await L.invoke('open_main', {view: null});"
                 " return window.__nav;"),
              json::array({"settings"}));
    EXPECT_EQ(js("popup", "return window.__nav;"), json::array());
}

TEST_F(Bridge, SetLanguageReachesBothWindows) {
    // The pages reload in the new language when `lumova-language` reaches them; what the
    // listener saw is kept in the session's storage across that reload.
    for (const char* label : {"main", "popup"})
        ASSERT_EQ(js(label,
                     "sessionStorage.removeItem('lang');"
                     " await L.listen('lumova-language', (e) => sessionStorage.setItem('lang',"
                     " (sessionStorage.getItem('lang') || '') + e.payload + ';'));"
                     " return true;"),
                  true);
    ASSERT_EQ(js("main", "return await L.invoke('set_language', {language: 'en'});"), nullptr);
    // An evaluation sent while the page reloads can be lost with the old document: each look
    // has a short limit of its own and is made again until the whole wait is over.
    const auto shown_in = [](const char* label, const char* lang) {
        return pump_until([&] {
            return js(label,
                      "return !!window.__LUMOVA__ && document.readyState === 'complete'"
                      " && document.documentElement.lang === '" +
                          std::string(lang) + "';",
                      std::chrono::seconds(2)) == true;
        });
    };
    for (const char* label : {"main", "popup"}) {
        EXPECT_TRUE(shown_in(label, "en")) << label;
        EXPECT_EQ(js(label, "return sessionStorage.getItem('lang');"), "en;") << label;
    }
    EXPECT_EQ(js("popup", "return (await L.invoke('app_language', {})).language;"), "en");
    ASSERT_EQ(js("main", "return await L.invoke('set_language', {language: 'fr'});"), nullptr);
    for (const char* label : {"main", "popup"}) EXPECT_TRUE(shown_in(label, "fr")) << label;
}

TEST_F(Bridge, AFailedLanguageSaveSendsNoEvent) {
    ASSERT_EQ(js("main",
                 "window.__failed = [];"
                 " await L.listen('lumova-language', (e) => window.__failed.push(e.payload));"
                 " return (await L.invoke('app_language', {})).language;"),
              "fr");
    // A folder where the file should be: the save fails.
    const auto file = home->settings_file();
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    json out = js("main", "return await settle(L.invoke('set_language', {language: 'de'}));");
    EXPECT_EQ(out["ok"], false) << out;
    // An event would have reached the page before this reply.
    EXPECT_EQ(js("main",
                 "const l = (await L.invoke('app_language', {})).language;"
                 " return [l, window.__failed];"),
              json::parse(R"(["fr", []])"));
    std::filesystem::remove(file);
}

TEST_F(Bridge, EveryNameAnswers) {
    json calls = json::array();
    for (const cmd::Row& r : cmd::command_table()) {
        // A language change reloads the pages, ending this script: its own tests cover it.
        if (r.name == "set_language") continue;
        // The file dialog waits for the user: the file rows' own tests cover it.
        if (r.name == "open_files") continue;
        json args = json::object();
        bool channel = false;
        for (const cmd::ArgDef& a : r.args()) {
            switch (a.kind) {
                case cmd::ArgKind::Text:
                    args[std::string(a.key)] = "ftp://rien";
                    break;
                case cmd::ArgKind::Bool:
                    args[std::string(a.key)] = false;
                    break;
                case cmd::ArgKind::Whole:
                    args[std::string(a.key)] = 0;
                    break;
                case cmd::ArgKind::Number:
                    args[std::string(a.key)] = 80;
                    break;
                case cmd::ArgKind::TextList:
                    args[std::string(a.key)] = json::array();
                    break;
                case cmd::ArgKind::Record:
                    args[std::string(a.key)] = json::object();
                    break;
                case cmd::ArgKind::ValueSet:
                    args[std::string(a.key)] = std::string(a.names.front());
                    break;
                case cmd::ArgKind::Channel:
                    channel = true;
                    break;
                default:
                    break;
            }
        }
        calls.push_back({std::string(r.name), args, channel, r.body != nullptr,
                         r.callers == cmd::Callers::Popup ? "popup" : "main"});
    }
    // Each from a window whose pages call it: the main window's first, then the bar's.
    json out = json::array();
    for (const char* label : {"main", "popup"}) {
        json mine = json::array();
        for (const auto& c : calls)
            if (c[4] == label) mine.push_back(c);
        json answers = js(label,
                          "const calls = " + mine.dump() +
                              ";"
                              " const out = [];"
                              " for (const [name, args, channel] of calls) {"
                              "   if (channel) args.onEvent = new L.Channel(() => {});"
                              "   out.push(await settle(L.invoke(name, args)));"
                              " }"
                              " return out;",
                          // Calls one after another, some of them reading the machine or the disk.
                          std::chrono::seconds(120));
        ASSERT_TRUE(answers.is_array()) << label << answers;
        ASSERT_EQ(answers.size(), mine.size()) << label;
        std::size_t next = 0;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i][4] == label) out[i] = answers[next++];
    }
    ASSERT_TRUE(out.is_array()) << out;
    ASSERT_EQ(out.size(), cmd::command_table().size() - 2);  // all but set_language and open_files
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool bound = calls[i][3];
        if (!bound)
            EXPECT_EQ(out[i], (json{{"ok", false}, {"e", "Fonction indisponible."}}))
                << calls[i][0];
        else
            EXPECT_TRUE(out[i].contains("ok")) << calls[i][0];
    }
    // The practice letter went to the opener.
    bool opened = false;
    for (std::size_t n = 1; n <= 3 && !opened; ++n)
        for (const auto& record : desktop->records(n))
            opened = opened || (!record.empty() && record.front() == "call xdg-open");
    EXPECT_TRUE(opened);
}

// The page's switch and the tray's clicks (handed to the blocking pool) change autostart under
// one lock: at the end the entry and the tray's tick agree. Needs the tray's own lock.
TEST_F(Bridge, SetAutostartAgainstTrayClicks) {
    lumova::shell::TrayConfig tray;
    tray.id = "io.lumova.desktop.commandstest";
    tray.icon = "dialog-information";
    tray.title = "lumova";
    tray.items = {{"open", "Ouvrir lumova"},
                  {"autostart", "Lancer à l'ouverture de session",
                   lumova::shell::TrayItem::Kind::Check, false},
                  {"quit", "Quitter lumova"}};
    if (!app->create_tray(tray)) GTEST_SKIP() << "no indicator library";
    // As the set-up step does when it builds the tray: the switch ticks this item.
    app->manage(std::make_shared<lumova::tray::AutostartItem>());
    for (int round = 0; round < 5; ++round) {
        std::thread clicks([] {
            for (int i = 0; i < 20; ++i) {
                std::promise<void> done;
                lumova::util::spawn_blocking_detached([&, i] {
                    (void)lumova::tray::set_autostart_enabled(*app, i % 2 == 1);
                    done.set_value();
                });
                done.get_future().wait();
            }
        });
        json out = js("main",
                      "const ps = [];"
                      " for (let i = 0; i < 20; i++)"
                      "   ps.push(L.invoke('set_autostart', {enabled: i % 2 === 0}));"
                      " return await Promise.all(ps);");
        clicks.join();
        ASSERT_TRUE(out.is_array()) << out;
        lumova::test::pump_for(std::chrono::milliseconds(100));
        const json on = js("main", "return await L.invoke('get_autostart', {});");
        EXPECT_EQ(app->tray_item_checked("autostart"), std::optional<bool>(on == true)) << round;
        auto entry = app->autostart_enabled();
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry, on == true);
    }
}

TEST_F(Bridge, MicrophonesAndDictationEventsReachTheirWindows) {
    // The test session's sound server lists its pipe source, in the page's own form.
    json listed = js("main", "return await L.invoke('list_microphones', {});");
    ASSERT_TRUE(listed.is_array()) << listed;
    bool found = false;
    for (const auto& m : listed) {
        EXPECT_EQ(m.size(), 2u) << m;
        found = found || (m["id"] == "lumova_mic" && m["name"] == "Micro_de_test");
    }
    EXPECT_TRUE(found) << listed;

    for (const char* label : {"main", "popup"})
        ASSERT_EQ(js(label,
                     "window.__dictation = []; window.__mic = 0;"
                     " await L.listen('lumova-dictation', (e) => window.__dictation.push("
                     "e.payload.type));"
                     " await L.listen('mic-test', () => { window.__mic += 1; });"
                     " return true;"),
                  true);
    auto sink = lumova::lib::app_event_sink(*app);
    lumova::dictation::DictationHooks hooks;
    hooks.events = sink;
    app->manage(std::make_shared<lumova::dictation::Dictation>(hooks));
    namespace ev = lumova::dictation::event;
    for (lumova::dictation::DictationEvent e :
         {lumova::dictation::DictationEvent(ev::Start{false, std::nullopt}),
          lumova::dictation::DictationEvent(ev::Level{0.5f}),
          lumova::dictation::DictationEvent(ev::Stopped{false, false})})
        lumova::dictation::emit_dictation_event(*sink, e);
    ASSERT_TRUE(pump_until([&] { return js("popup", "return window.__dictation.length;") == 3; }));
    EXPECT_EQ(js("popup", "return window.__dictation;"),
              json::array({"start", "level", "stopped"}));
    EXPECT_EQ(js("main", "return window.__dictation;"), json::array());

    // A microphone test started from the settings page reports to it.
    ASSERT_EQ(js("main", "return await L.invoke('start_mic_test', {microphone: null});"), nullptr);
    EXPECT_TRUE(pump_until([&] {
        auto n = js("main", "return window.__mic;");
        return n.is_number() && n.get<int>() >= 2;
    }));
    ASSERT_EQ(js("main", "return await L.invoke('stop_mic_test', {});"), nullptr);
    app->manage(std::make_shared<lumova::dictation::Dictation>());
}
