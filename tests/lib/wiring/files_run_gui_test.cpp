// Requests on the captured files through the program's own path: the bar page calls `add_files`
// and `run` over the real bridge and dispatcher, the documents' wiring reads the files, and the
// model calls reach the cloud stand-in and the local server stand-in over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connectivity/connectivity.hpp"
#include "email/raw_compound_file.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "i18n/language.hpp"
#include "inputs/store.hpp"
#include "lib/generated_context.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "lib/wire_commands.hpp"
#include "llm/engine/speed_record.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

namespace fs = std::filesystem;
namespace st = lumova::settings;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

// Two paragraphs of 30,000 tokens each: over the cloud's 40,000-token part budget together.
const std::string long_paragraph(30000 * 18 / 5, 'x');

class FilesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("LANGUAGE", "fr", 1);
        engine = new lumova::fakes::ReadyEngine;
        cloud = new lumova::fakes::FakeCloud;
        auto assets = lumova::lib::embedded_assets();
        lumova::shell::ShellConfig config;
        config.argv = {"files_run_gui_test"};
        config.single_instance = false;
        config.command_handler = lumova::lib::command_dispatcher();
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.filesruntest";
        auto built = lumova::shell::build_shell(config, context);
        ASSERT_TRUE(built) << built.error();
        app = new lumova::shell::App(*built->app);
        lumova::test::manage_files_hooks(*app);
        // The test's engine is the program's: owned by the fixture, lent to the shell.
        app->manage(std::shared_ptr<lumova::llm::Engine>(engine->engine.get(),
                                                         [](lumova::llm::Engine*) {}));
        ASSERT_TRUE(pump_until([] {
            auto ready = run_js(view(), "return !!window.__LUMOVA__;");
            return ready && *ready == true;
        }));
    }
    void SetUp() override {
        lumova::i18n::set_ui_language("fr");
        // A fresh flag each test: an earlier test's probe may have found the cloud down.
        app->manage(std::make_shared<lumova::connectivity::Connectivity>(
            lumova::connectivity::Reporting{}));
        ::setenv("LUMOVA_API_URL", (cloud->url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        for (const char* key : {"chat.script", "chat.deltas", "chat.status", "chat.pace_ms"})
            cloud->unset(key);
        cloud->clear_requests();
        mode(st::EngineMode::Remote);
        lumova::inputs::set_inputs(std::nullopt);
        folder = engine->home.root() / "dossier";
        fs::create_directories(folder);
    }
    void TearDown() override {
        lumova::inputs::set_inputs(std::nullopt);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    static void mode(st::EngineMode m) {
        ASSERT_TRUE(st::update_settings([&](st::Settings& s) {
            s.engine_mode = m;
            s.onboarded = false;
        }));
    }
    static WebKitWebView* view() { return lumova::shell::testing::web_view(*app, "popup"); }
    static json js(const std::string& body) {
        auto r = run_js(view(),
                        "const L = window.__LUMOVA__;"
                        " const settle = (p) => p.then((v) => ({ok: true, v}),"
                        " (e) => ({ok: false, e}));\n" +
                            body,
                        std::chrono::seconds(60));
        return r.value_or(json("échec du script"));
    }
    std::string file(const std::string& name, const std::string& text) {
        const auto p = folder / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // The bar adds the files as a drop would.
    json add(const std::vector<std::string>& paths) {
        return js("return await settle(L.invoke('add_files', {paths: " + json(paths).dump() +
                  "}));");
    }
    // One request on the entry: the reply and every update its channel carried, in order.
    struct Ran {
        json reply;
        std::vector<json> updates;
    };
    Ran run(const json& request) {
        json out =
            js("const msgs = []; const ch = new L.Channel((m) => msgs.push(m));"
               " const r = await settle(L.invoke('run', {request: " +
               request.dump() + ", onEvent: ch})); ch.close(); return {r, msgs};");
        Ran ran;
        if (!out.is_object()) {
            ADD_FAILURE() << out;
            return ran;
        }
        ran.reply = out["r"];
        for (auto& m : out["msgs"]) ran.updates.push_back(m);
        return ran;
    }
    // The text the bar shows after these updates: the deltas, less what a reset replaced.
    static std::string shown(const std::vector<json>& updates) {
        std::string out;
        for (const auto& u : updates) {
            if (u["type"] == "delta") out += u["text"].get<std::string>();
            if (u["type"] == "reset") out = u["text"].get<std::string>();
        }
        return out;
    }
    static std::vector<json> of_type(const std::vector<json>& updates, const char* type) {
        std::vector<json> out;
        for (const auto& u : updates)
            if (u["type"] == type) out.push_back(u);
        return out;
    }
    std::vector<json> cloud_bodies() const {
        std::vector<json> out;
        for (const auto& r : cloud->requests())
            if (r.path == "/v1/chat/completions") out.push_back(json::parse(r.body));
        return out;
    }

    static inline lumova::fakes::ReadyEngine* engine = nullptr;
    static inline lumova::fakes::FakeCloud* cloud = nullptr;
    static inline lumova::shell::App* app = nullptr;
    fs::path folder;
};

const json summary{{"entry", true}, {"skill", "resumer"}};

}  // namespace

TEST_F(FilesRun, ALongDocumentIsReadPartByPartThenSummed) {
    const auto path = file("rapport.txt", long_paragraph + "\n\n" + long_paragraph);
    const json entry = add({path});
    ASSERT_EQ(entry["ok"], true) << entry;
    cloud->set("chat.script", R"([{"deltas":["- note ","1"]},{"deltas":["- note 2"]},
                                  {"deltas":["Syn","thèse."]}])");
    const Ran ran = run(summary);
    ASSERT_EQ(ran.reply, (json{{"ok", true}, {"v", nullptr}})) << ran.reply;

    // The updates in order, the second part's time left aside (it depends on the clock).
    std::vector<json> updates = ran.updates;
    ASSERT_GE(updates.size(), 15u);
    ASSERT_EQ(updates[5]["type"], "progress");
    EXPECT_TRUE(updates[5]["label"].get<std::string>().starts_with("Partie 2 sur 2")) << updates[5];
    updates[5]["label"] = "Partie 2 sur 2";
    // The engine step names the engine before each of the three calls.
    const json cloud_engine{{"type", "engine"}, {"kind", "remote"}};
    const std::vector<json> expected{
        {{"type", "detail"}, {"text", "lu en 2 parties par l'IA cloud"}},
        {{"type", "progress"}, {"label", "Partie 1 sur 2"}, {"ratio", 0.0}},
        cloud_engine,
        {{"type", "delta"}, {"text", "- note "}},
        {{"type", "delta"}, {"text", "1"}},
        {{"type", "progress"}, {"label", "Partie 2 sur 2"}, {"ratio", 0.5}},
        {{"type", "delta"}, {"text", "\n"}},
        cloud_engine,
        {{"type", "delta"}, {"text", "- note 2"}},
        {{"type", "progress"}, {"label", "Synthèse des parties"}, {"ratio", 0.97}},
        {{"type", "reset"}, {"text", ""}},
        cloud_engine,
        {{"type", "delta"}, {"text", "Syn"}},
        {{"type", "delta"}, {"text", "thèse."}},
        {{"type", "done"}}};
    EXPECT_EQ(updates, expected);
    EXPECT_EQ(shown(ran.updates), "Synthèse.");

    // Two notes calls on the parts, then one on the notes.
    const auto bodies = cloud_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& m = bodies[k]["messages"];
        ASSERT_EQ(m.size(), 2u);
        EXPECT_TRUE(m[0]["content"].get<std::string>().starts_with(
            "Tu lis la partie " + std::to_string(k + 1) + " sur 2 d'un long document"));
        EXPECT_EQ(m[1]["content"], "<texte>\n" + long_paragraph + "\n</texte>");
        EXPECT_EQ(bodies[k]["max_tokens"], 700);
        EXPECT_NEAR(bodies[k]["temperature"].get<double>(), 0.2, 1e-6);
    }
    const std::string last = bodies[2]["messages"].back()["content"].get<std::string>();
    EXPECT_NE(last.find("Notes prises en lisant « rapport.txt » en 2 parties :\n\nPartie 1\n"
                        "- note 1\n\nPartie 2\n- note 2"),
              std::string::npos)
        << last;
}

TEST_F(FilesRun, AFailingPartEndsTheReadingWithTheCloudsError) {
    const auto path = file("rapport.txt", long_paragraph + "\n\n" + long_paragraph);
    ASSERT_EQ(add({path})["ok"], true);
    cloud->set("chat.script",
               R"([{"deltas":["- note 1"]},
                   {"status":500,"body":{"error":{"message":"Panne","code":"panne"}}}])");
    const Ran ran = run(summary);
    ASSERT_EQ(ran.reply["ok"], false) << ran.reply;
    // The cloud's own refusal, as the engine step words it.
    EXPECT_EQ(ran.reply["e"], "[panne] Panne");
    // The first part's notes stay on the bar; no synthesis was asked for and nothing closes.
    EXPECT_EQ(shown(ran.updates), "- note 1\n");
    EXPECT_TRUE(of_type(ran.updates, "reset").empty());
    EXPECT_TRUE(of_type(ran.updates, "done").empty());
    for (const auto& p : of_type(ran.updates, "progress"))
        EXPECT_NE(p["label"], "Synthèse des parties");
    EXPECT_EQ(cloud_bodies().size(), 2u);
    // The entry is still there: the same request may be asked again.
    cloud->set("chat.script", R"([{"deltas":["a"]},{"deltas":["b"]},{"deltas":["S"]}])");
    const Ran again = run(summary);
    EXPECT_EQ(again.reply["ok"], true) << again.reply;
    EXPECT_EQ(shown(again.updates), "S");
}

TEST_F(FilesRun, HidingTheBarDuringAPartStopsBeforeTheNext) {
    const auto path = file("rapport.txt", long_paragraph + "\n\n" + long_paragraph);
    ASSERT_EQ(add({path})["ok"], true);
    // The first part's notes come slowly; the bar is hidden while they stream.
    // Ten pieces 250 ms apart leave the hiding time enough even on a loaded machine.
    cloud->set("chat.script", R"([{"deltas":["- a","- b","- c","- d","- e","- f","- g","- h",
                                              "- i","- j"],"pace_ms":250},
                                  {"deltas":["- k"]},{"deltas":["S"]}])");
    const json out =
        js("const msgs = []; const ch = new L.Channel((m) => msgs.push(m));"
           " const running = settle(L.invoke('run', {request: " +
           summary.dump() +
           ", onEvent: ch}));"
           " while (!msgs.some((m) => m.type === 'delta'))"
           "   await new Promise((ok) => setTimeout(ok, 5));"
           " const hidden = await settle(L.invoke('hide_popup', {}));"
           " const r = await running; ch.close(); return {r, hidden, msgs};");
    ASSERT_TRUE(out.is_object()) << out;
    EXPECT_EQ(out["hidden"]["ok"], true) << out;
    EXPECT_EQ(out["r"], (json{{"ok", false}, {"e", "Arrêté."}}));
    std::vector<json> updates(out["msgs"].begin(), out["msgs"].end());
    // The call in flight ran to its end; nothing was asked after it.
    EXPECT_EQ(shown(updates), "- a- b- c- d- e- f- g- h- i- j");
    EXPECT_EQ(cloud_bodies().size(), 1u);
    EXPECT_TRUE(of_type(updates, "done").empty());
}

TEST_F(FilesRun, TwoFilesAndAnUnreadOneOnTheCloud) {
    const auto a = file("a.txt", "Texte A.");
    const auto b = file("b.txt", "Texte B.");
    const auto zip = file("archive.zip", "pas une archive");
    ASSERT_EQ(add({a, zip, b})["ok"], true);
    cloud->set("chat.script", R"([{"deltas":["A corrigé"]},{"deltas":["B corrigé"]}])");
    const Ran ran = run(json{{"entry", true}, {"skill", "corriger"}});
    ASSERT_EQ(ran.reply["ok"], true) << ran.reply;
    const std::string text = shown(ran.updates);
    EXPECT_TRUE(
        text.starts_with("a.txt\n\nA corrigé\n\nb.txt\n\nB corrigé\n\nPas lu : "
                         "archive.zip ("))
        << text;
    EXPECT_EQ(ran.updates.back(), (json{{"type", "done"}}));
    EXPECT_EQ(cloud_bodies().size(), 2u);
    const auto answers = lumova::inputs::per_file_answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].path, a);
    EXPECT_EQ(answers[1].answer, "B corrigé");
}

TEST_F(FilesRun, AMessageWhoseDirectoryOverflowsTheReaderFailsAloneAndTheProgramStaysUp) {
    // 40,000 entries chained as right siblings: the compound-file reader's walk recurses once
    // per entry.
    const auto msg = file("chaine.msg", lumova::testing::msg_with_sibling_chain(40'000));
    const auto notes = file("notes.txt", "Texte lu.");
    ASSERT_EQ(add({msg, notes})["ok"], true);
    const auto entry = lumova::inputs::get_inputs();
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->files.size(), 2u);
    ASSERT_NE(entry->files[0].failure(), nullptr);
    EXPECT_EQ(entry->files[0].failure()->title, "illisible");
    EXPECT_EQ(entry->files[1].failure(), nullptr);
    // The bar still answers.
    EXPECT_EQ(js("return 1 + 1;"), json(2));
}

TEST_F(FilesRun, InAutoModeTheCloudReadsUntilThisPcIsMeasuredThenTheLocalEngine) {
    mode(st::EngineMode::Auto);
    const auto a = file("note.txt", "Une courte note à corriger.");
    ASSERT_EQ(add({a})["ok"], true);
    const json request{{"entry", true}, {"skill", "corriger"}};

    // Not measured yet: the cloud, although the local engine is ready.
    cloud->set("chat.deltas", R"(["Une courte"," note."])");
    const auto before = engine->chat_bodies().size();
    Ran ran = run(request);
    ASSERT_EQ(ran.reply["ok"], true) << ran.reply;
    EXPECT_EQ(ran.updates.front(), (json{{"type", "engine"}, {"kind", "remote"}}));
    EXPECT_EQ(shown(ran.updates), "Une courte note.");
    EXPECT_EQ(cloud_bodies().size(), 1u);
    EXPECT_EQ(engine->chat_bodies().size(), before);

    // Measured and fast: this PC reads it, with the skill's local prompt.
    ASSERT_TRUE(st::update_settings([](st::Settings& s) {
        st::LocalSpeed speed;
        speed.tokens_per_second = 200;
        speed.read_tokens_per_second = 3000;
        speed.model = std::string(lumova::llm::speed_model_name);
        speed.machine = lumova::llm::machine_identifier();
        for (std::uint64_t i = 0; i < 5; ++i)
            speed.samples.push_back({200, 3000, std::nullopt, 1 + i});
        s.local_speed = speed;
    }));
    engine->fake.push_answer({{"deltas", {"Une courte", " note", "."}}});
    ran = run(request);
    ASSERT_EQ(ran.reply["ok"], true) << ran.reply;
    EXPECT_EQ(ran.updates.front(), (json{{"type", "engine"}, {"kind", "local"}}));
    EXPECT_EQ(shown(ran.updates), "Une courte note.");
    EXPECT_EQ(ran.updates.back(), (json{{"type", "done"}}));
    const auto bodies = engine->chat_bodies();
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_NE(bodies.back().dump().find("Une courte note à corriger."), std::string::npos);
    EXPECT_EQ(cloud_bodies().size(), 1u);
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.local_speed.reset(); }));
}

TEST_F(FilesRun, InAutoModeALongDocumentIsCutOnTheEngineThePlacementChose) {
    mode(st::EngineMode::Auto);
    const auto path = file("rapport.txt", long_paragraph + "\n\n" + long_paragraph);
    ASSERT_EQ(add({path})["ok"], true);
    cloud->set("chat.script", R"([{"deltas":["- a"]},{"deltas":["- b"]},{"deltas":["S."]}])");
    for (int i = 0; i < 64; ++i) engine->fake.push_answer({{"deltas", {"- n"}}});
    const Ran ran = run(summary);
    ASSERT_EQ(ran.reply["ok"], true) << ran.reply;
    const auto details = of_type(ran.updates, "detail");
    ASSERT_EQ(details.size(), 1u);
    const auto engines = of_type(ran.updates, "engine");
    ASSERT_FALSE(engines.empty());
    // The wording of the cut names the engine the reading started on.
    const bool cloud_first = engines.front()["kind"] == "remote";
    const std::string detail = details[0]["text"];
    EXPECT_EQ(detail.ends_with("par l'IA cloud"), cloud_first) << detail;
    EXPECT_EQ(detail.ends_with("sur ce PC"), !cloud_first) << detail;
    // Notes, then one synthesis whose reset removed them.
    EXPECT_EQ(of_type(ran.updates, "reset").size(), 1u);
    EXPECT_EQ(ran.updates.back(), (json{{"type", "done"}}));
}
