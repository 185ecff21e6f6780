// The main window's pages against the real core and its stand-ins, each test on an X server of
// its own with a window manager (openbox), so that focus, real keys (xdotool) and the clipboard
// (xclip) are this test's alone: the microphone test over PulseAudio, the local AI's download,
// measurement, removal and reinstall, the code offered from the clipboard, the account refreshed
// when the window shows again, the desktop programs, the site read again.
//
// Each test runs in a process of its own, so the environment it sets before the shell starts is
// the one the core and WebKit see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "context/reading_state.hpp"
#include "dictation_session/session.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hub/fake_hub.hpp"
#include "fakes/llama_server/fake_llama.hpp"
#include "fakes/portal/portal_bus.hpp"
#include "fakes/pulse/private_pulse.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "fakes/site/fake_site.hpp"
#include "lib/generated_context.hpp"
#include "lib/wire_engine.hpp"
#include "lib/wire_summon.hpp"
#include "lib/wiring.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/start.hpp"
#include "os/portal/shortcuts.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/process.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/harness/x_desk.hpp"

using lumova::test::pump_for;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
namespace util = lumova::util;
namespace st = lumova::settings;

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);

// Keeps the account token in memory, as the desktop's keyring would.
class MemoryVault final : public st::TokenVault {
public:
    st::VaultLookup lookup(const std::string&, std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        if (token_.empty()) return {st::VaultOutcome::NotFound, {}};
        return {st::VaultOutcome::Done, token_};
    }
    st::VaultOutcome store(const std::string&, const std::string& token,
                           std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        token_ = token;
        return st::VaultOutcome::Done;
    }
    st::VaultOutcome clear(std::chrono::milliseconds) override {
        std::lock_guard lock(mutex_);
        token_.clear();
        return st::VaultOutcome::Done;
    }

private:
    std::mutex mutex_;
    std::string token_;
};

bool run(const std::vector<std::string>& argv, std::string input = {}) {
    util::Command cmd;
    cmd.argv = argv;
    auto done = util::run_process(cmd, input, 20s);
    return done && done->status == 0 && !done->timed_out;
}

using lumova::test::Desk;

struct Core {
    fs::path home;
    std::unique_ptr<Desk> desk;
    std::optional<lumova::shell::App> app;
    std::string skip;

    WebKitWebView* view(const char* label = "main") const {
        return lumova::shell::testing::web_view(*app, label);
    }
    fs::path settings_file() const { return home / "data" / "io.lumova.desktop" / "settings.json"; }
};

void private_home(Core& c, const char* tag) {
    std::string tmpl = std::string("/tmp/lumova-main-core-") + tag + "-XXXXXX";
    c.home = ::mkdtemp(tmpl.data());
    for (const char* dir : {"config", "data", "cache", "bin"}) fs::create_directories(c.home / dir);
    ::setenv("HOME", c.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (c.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (c.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (c.home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LUMOVA_API_TOKEN"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    // No accessibility bus here: asking for one only costs time-outs.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    st::set_token_vault(std::make_shared<MemoryVault>());
}

// The shell as the program builds it, with the real wiring, on a desk of its own. The home is
// made first (fakes that write settings need it), then the shell.
void start_shell(Core& c, bool show_main = true) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        c.skip = "pages built without npm (stand-in page)";
        return;
    }
    for (const char* p : {"Xvfb", "openbox", "xdotool", "xclip", "xprop"}) {
        if (!util::find_in_path(p)) {
            c.skip = std::string(p) + " is not installed";
            return;
        }
    }
    if (!c.desk) c.desk = std::make_unique<Desk>();
    if (!c.desk->ready) {
        ADD_FAILURE() << "no X server with a window manager";
        return;
    }
    auto wiring = lumova::lib::default_wiring();
    auto built = lumova::test::build_wired_shell(wiring, assets, "main_core_gui_test",
                                                 "io.lumova.desktop.maincoretest");
    if (!built) {
        ADD_FAILURE() << built.error();
        return;
    }
    c.app = *built;
    // What the set-up step wires before its own work (which these tests leave out).
    lumova::lib::wire_summon(*c.app);
    if (show_main) {
        c.app->window("main").show();
        c.app->window("main").focus();
    }
}

void dump(WebKitWebView* view) {
    auto page =
        run_js(view, "return document.body ? document.body.textContent.slice(0, 900) : '';");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
}

// Waits until the page script `test` answers true.
bool wait_js(WebKitWebView* view, const std::string& test,
             std::chrono::milliseconds limit = page_limit) {
    if (pump_until([&] { return run_js(view, test) == json(true); }, limit)) return true;
    dump(view);
    return false;
}

std::string has_text(const std::string& text) {
    return "return document.body.textContent.includes(" + json(text).dump() + ");";
}

// The first element of `selector` whose own text is `text`, as a script expression.
std::string element(const std::string& selector, const std::string& text) {
    return "[...document.querySelectorAll(" + json(selector).dump() +
           ")].find(e => e.textContent.trim() === " + json(text).dump() + ")";
}

bool click(WebKitWebView* view, const std::string& selector, const std::string& text) {
    const std::string script =
        "const e = " + element(selector, text) + "; if (!e) return false; e.click(); return true;";
    return pump_until([&] { return run_js(view, script) == json(true); }, page_limit);
}

// A settings tab: the tab list activates on a pointer press, as a user's click does.
bool open_tab(WebKitWebView* view, const std::string& label) {
    const std::string tab = element("[role=tab]", label);
    const std::string script = "const t = " + tab +
                               "; if (!t) return false; t.dispatchEvent(new MouseEvent("
                               "'mousedown', {bubbles: true, button: 0})); return true;";
    if (!pump_until([&] { return run_js(view, script) == json(true); }, page_limit)) return false;
    return wait_js(view, "return " + tab + ".getAttribute('data-state') === 'active';");
}

std::string type_into(const std::string& selector, const std::string& text) {
    return "const e = document.querySelector(" + json(selector).dump() +
           "); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"
           " 'value').set; set.call(e, " +
           json(text).dump() +
           "); e.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

json stored_settings(const Core& c) {
    std::ifstream in(c.settings_file());
    if (!in) return json();
    auto all = json::parse(in, nullptr, false);
    if (all.is_discarded()) return json();
    if (all.is_object() && all.size() == 1 && all.begin()->is_object()) return *all.begin();
    return all;
}

// A sine at `hz`, `seconds` long, 16 kHz mono float32, as sox makes it.
std::vector<float> sox_sine(int hz, int seconds) {
    util::Command cmd;
    cmd.argv = {"sox",
                "-n",
                "-r",
                "16000",
                "-c",
                "1",
                "-e",
                "floating-point",
                "-b",
                "32",
                "-t",
                "raw",
                "-",
                "synth",
                std::to_string(seconds),
                "sine",
                std::to_string(hz),
                "vol",
                "0.5"};
    auto made = util::run_process(cmd, {}, 30s);
    std::vector<float> samples;
    if (!made || made->status != 0) return samples;
    samples.resize(made->out.size() / sizeof(float));
    std::memcpy(samples.data(), made->out.data(), samples.size() * sizeof(float));
    return samples;
}

std::string source_outputs(const lumova::fakes::PrivatePulse& pulse) {
    return pulse.pactl({"list", "short", "source-outputs"});
}

}  // namespace

TEST(MainCore, TheMicrophoneTestShowsRisingLevelsAndReleasesTheMicrophone) {
    if (!util::find_in_path("sox")) GTEST_SKIP() << "sox is not installed";
    Core c;
    private_home(c, "mic");
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    lumova::fakes::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    const auto sine = sox_sine(440, 30);
    ASSERT_GT(sine.size(), 16000u);
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    ASSERT_TRUE(open_tab(view, "Dictée"));
    ASSERT_TRUE(click(view, "button", "Tester"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=meter]');"));
    ASSERT_TRUE(pump_until([&] { return !source_outputs(pulse).empty(); }, page_limit));
    const std::string level =
        "return Number(document.querySelector('[role=meter]')?.getAttribute('aria-valuenow'));";
    // Zeros first: the meter stays low. Then the sine: it rises.
    pump_for(300ms);
    auto quiet = run_js(view, level);
    ASSERT_TRUE(quiet && quiet->is_number());
    EXPECT_LT(quiet->get<double>(), 0.05);
    pulse.feed(sine);
    ASSERT_TRUE(wait_js(view, level.substr(0, level.size() - 1) + " > 0.3;"));
    EXPECT_EQ(run_js(view, has_text("Parle : les barres doivent monter.")), json(true));
    ASSERT_TRUE(click(view, "button", "Arrêter"));
    ASSERT_TRUE(wait_js(view, "return !document.querySelector('[role=meter]');"));
    // No record stream of ours remains on the sound server.
    EXPECT_TRUE(pump_until([&] { return source_outputs(pulse).empty(); }, page_limit))
        << source_outputs(pulse);

    // A microphone that sends nothing: the test says so, in amber.
    ASSERT_FALSE(pulse
                     .pactl({"load-module", "module-null-source", "source_name=bluez_input.casque",
                             "description=Casque"})
                     .empty());
    // Chosen in the list by real keys: the list opens, typing finds the name, Enter takes it.
    ASSERT_EQ(run_js(view, "document.querySelector('#microphone').focus(); return true;"),
              json(true));
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "80", "Down"}));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=option]');"));
    ASSERT_TRUE(wait_js(view, has_text("Casque")));
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "80", "Cas"}));
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "80", "Return"}));
    ASSERT_TRUE(pump_until(
        [&] { return !stored_settings(c).value("microphone", json()).is_null(); }, page_limit))
        << stored_settings(c).dump();
    ASSERT_TRUE(click(view, "button", "Tester"));
    ASSERT_TRUE(wait_js(view, has_text("« Casque » n'envoie aucun son")));
    EXPECT_EQ(run_js(view,
                     "return [...document.querySelectorAll('.text-ambre')].some(e =>"
                     " e.textContent.includes('n\\'envoie aucun son'));"),
              json(true));
    ASSERT_TRUE(click(view, "button", "Arrêter"));
    EXPECT_TRUE(pump_until([&] { return source_outputs(pulse).empty(); }, page_limit))
        << source_outputs(pulse);
}

namespace {

// The local AI over the stand-ins: small model files on the hub stand-in, the llama-server
// stand-in, short engine waits (as the engine's own fixture sets them).
struct LocalAi {
    lumova::fakes::FakeHub hub;
    lumova::fakes::FakeLlama llama;
    static constexpr std::size_t main_size = 80'000;
    static constexpr std::size_t module_size = 20'000;

    LocalAi() {
        hub.set_file("/m/main.gguf", std::string(main_size, 'm'));
        hub.set_file("/m/module.gguf", std::string(module_size, 'a'));
        lumova::fakes::fix_machine_memory(16.0);
        lumova::fakes::reset_engine_globals();
        lumova::llm::sleep_watch_started.store(true);
        auto& c = lumova::llm::run_config();
        c = lumova::llm::EngineRunConfig{};
        c.health.step = 20ms;
        c.health.limit = 20s;
        c.ready_poll = 20ms;
        c.download_poll = 20ms;
        c.background_wait_step = 10ms;
        c.start_settle_poll = 10ms;
        c.measure_start_poll = 10ms;
        c.cpu_idle = [] { return true; };
        c.background_measure = [](lumova::llm::Engine&) {
            lumova::llm::background_measure_running.store(false);
        };
        auto files = lumova::llm::builtin_model_files();
        files.main.url = hub.base() + "/m/main.gguf";
        files.main.size = main_size;
        files.main.sha256.clear();
        files.module.url = hub.base() + "/m/module.gguf";
        files.module.size = module_size;
        files.module.sha256.clear();
        lumova::llm::set_active_model_files(files);
    }
    ~LocalAi() {
        lumova::llm::run_config() = lumova::llm::EngineRunConfig{};
        lumova::llm::set_active_model_files(std::nullopt);
    }
};

const std::string engine_ready = "return " + element("span", "Prêt") + " !== undefined;";

}  // namespace

TEST(MainCore, TheLocalAiDownloadsMeasuresIsRemovedAndComesBack) {
    Core c;
    private_home(c, "ai");
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    LocalAi ai;
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
    // The transfer holds at 40 % of the two files.
    ai.hub.set("mode", "stall_body");
    ai.hub.set("cut_after", "40000");
    ai.hub.set("stall_ms", "6000");
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    ASSERT_TRUE(open_tab(view, "IA"));
    ASSERT_TRUE(click(view, "button", "Réglages avancés"));
    ASSERT_TRUE(wait_js(view, has_text("Ce PC et l'IA locale")));
    lumova::lib::spawn_engine_start(*c.app);
    const std::string download =
        "const b = [...document.querySelectorAll('[role=progressbar]')].find(p =>"
        " p.getAttribute('aria-label') === \"Téléchargement de l'IA locale\");";
    ASSERT_TRUE(
        wait_js(view, download + " return !!b && b.getAttribute('aria-valuenow') === '40';"))
        << "the held transfer's figure";
    EXPECT_EQ(run_js(view, has_text("40 %")), json(true));
    // The hub answers again; the download resumes where it stopped (the page may offer a retry
    // once the held transfer ends).
    ai.hub.set("mode", "range");
    const std::string retry = element("button", "Réessayer");
    ASSERT_TRUE(pump_until(
        [&] {
            if (run_js(view, engine_ready) == json(true)) return true;
            run_js(view, "const r = " + retry + "; if (r) r.click(); return true;");
            pump_for(200ms);
            return false;
        },
        page_limit));
    auto ranges = ai.hub.ranges();
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), "bytes=40000-"), ranges.end());

    // The page says ready before the start's warm-up ends: the rounds below are the
    // measurement's only once the warm-up has had its answers.
    ASSERT_TRUE(pump_until(
        [] { return lumova::llm::current_phase() == lumova::llm::EnginePhase::Ready; },
        page_limit));
    // A measurement held at its first round: the progress, then the report.
    ASSERT_TRUE(wait_js(view, "return !!" + element("button", "Remesurer ce PC") + ";"));
    // Five rounds, long enough to count; the first one waits.
    const json round = {{"repeat", {{"text", " un"}, {"count", 40}}}};
    json held = round;
    held["hold_until"] = "mesure";
    ai.llama.push_answer(held);
    for (int i = 1; i < 5; ++i) ai.llama.push_answer(round);
    ASSERT_TRUE(click(view, "button", "Remesurer ce PC"));
    ASSERT_TRUE(wait_js(view, has_text("Mesure 0 sur 5…")));
    EXPECT_EQ(run_js(view, "return " + element("button", "Remesurer ce PC") + ".disabled;"),
              json(true));
    ai.llama.release("mesure");
    ASSERT_TRUE(wait_js(view, "return !" + element("button", "Remesurer ce PC") + ".disabled;"));
    EXPECT_EQ(run_js(view, has_text("Mesure ")), json(false));
    EXPECT_EQ(run_js(view,
                     "return document.querySelector('[data-testid=machine-headline]')"
                     ".textContent.includes('mesure encore');"),
              json(false))
        << stored_settings(c).value("localSpeed", json()).dump() << "\n"
        << run_js(view,
                  "return document.querySelector('[data-testid=machine-detail]')"
                  ".textContent;")
               .value_or(json())
               .dump();

    // Removal, through its dialog.
    ASSERT_TRUE(click(view, "button", "Supprimer"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=dialog]');"));
    ASSERT_TRUE(click(view, "[role=dialog] button", "Supprimer"));
    ASSERT_TRUE(wait_js(view, has_text("Pas installée")));
    EXPECT_EQ(stored_settings(c).value("localRemoved", false), true);
    const fs::path models = c.home / "data" / "io.lumova.desktop" / "models";
    EXPECT_FALSE(fs::exists(models / lumova::llm::builtin_model_files().main.name));
    // And back.
    ASSERT_TRUE(click(view, "button", "Réinstaller"));
    ASSERT_TRUE(wait_js(view, engine_ready));
    EXPECT_EQ(stored_settings(c).value("localRemoved", true), false);
    auto dir = lumova::llm::get_models_dir();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::exists(*dir / lumova::llm::builtin_model_files().main.name));
    auto engine = c.app->state<lumova::llm::Engine>();
    ASSERT_TRUE(engine);
    lumova::lib::stop_engine_server(*c.app);
}

TEST(MainCore, TheCodeFromTheClipboardSignsInAndShowingTheWindowRefreshesTheAccount) {
    Core c;
    private_home(c, "account");
    lumova::fakes::FakeCloud cloud;
    const std::string api = cloud.url() + "/v1/";
    ::setenv("LUMOVA_API_URL", api.c_str(), 1);
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#account-email');"));
    ASSERT_EQ(run_js(view, type_into("#account-email", "marie@example.org")), json(true));
    // The e-mail's code, copied with its spaces, before the code step opens.
    ASSERT_TRUE(
        run({"sh", "-c", "printf '12 34 56' | xclip -selection clipboard >/dev/null 2>&1"}));
    ASSERT_TRUE(click(view, "form button[type=submit]", "Recevoir mon code") ||
                run_js(view,
                       "document.querySelector('form button[type=submit]').click();"
                       " return true;") == json(true));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-input-otp]');"));
    ASSERT_TRUE(click(view, "button", "Coller 123 456"));
    ASSERT_TRUE(wait_js(view, has_text("Ton compte est prêt")));
    ASSERT_EQ(cloud.count("/v1/auth/verify"), 1u);
    bool sent_code = false;
    for (const auto& r : cloud.requests())
        if (r.path == "/v1/auth/verify") sent_code = r.body.find("\"123456\"") != std::string::npos;
    EXPECT_TRUE(sent_code);

    // Shown: the page is visible. Hidden: it knows, and asks nothing. Shown again: the account
    // is asked for once more.
    ASSERT_TRUE(wait_js(view, "return document.visibilityState === 'visible';"));
    ASSERT_TRUE(pump_until([&] { return cloud.count("/v1/me") >= 1; }, page_limit));
    pump_for(500ms);
    c.app->window("main").hide();
    ASSERT_TRUE(wait_js(view, "return document.visibilityState === 'hidden';"))
        << "WebKitGTK did not report the hidden window";
    pump_for(500ms);
    const auto before = cloud.count("/v1/me");
    pump_for(1s);
    EXPECT_EQ(cloud.count("/v1/me"), before) << "nothing is asked while hidden";
    c.app->window("main").show();
    ASSERT_TRUE(wait_js(view, "return document.visibilityState === 'visible';"));
    EXPECT_TRUE(pump_until([&] { return cloud.count("/v1/me") > before; }, page_limit));
}

namespace {

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(MainCore, DesktopProgramsOpenAndTheSiteIsReadAgain) {
    Core c;
    private_home(c, "desktop");
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    ::setenv("LUMOVA_API_URL", " ", 1);  // no cloud: the site reading ends without a model
    const fs::path recorder = fs::path(LUMOVA_SOURCE_DIR) / "tests" / "fakes" / "bin" / "recorder";
    for (const char* name : {"xdg-open", "gnome-control-center"})
        fs::copy_file(recorder, c.home / "bin" / name);
    const fs::path log = c.home / "recorder.log";
    ::setenv("LUMOVA_RECORDER_LOG", log.c_str(), 1);
    const std::string path = (c.home / "bin").string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    lumova::fakes::FakeSite site;
    site.html("/", "<p>" + std::string(300, 'a') + "</p>");
    ASSERT_TRUE(st::update_settings([&](st::Settings& s) {
        s.onboarded = true;
        s.profile.sites = {site.url()};
    }));
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));

    // The support address, as a mailto the core accepts and hands to the desktop's opener.
    ASSERT_TRUE(click(view, "button", "Écrire au support"));
    ASSERT_TRUE(pump_until(
        [&] { return read_text(log).find("call xdg-open") != std::string::npos; }, page_limit));
    const std::string opened = read_text(log);
    EXPECT_NE(opened.find("arg mailto:" + std::string(LUMOVA_SUPPORT_EMAIL) + "?subject="),
              std::string::npos)
        << opened;

    // The desktop's shortcut settings.
    ASSERT_TRUE(open_tab(view, "Raccourcis"));
    ASSERT_TRUE(click(view, "button", "Ouvrir les paramètres"));
    ASSERT_TRUE(pump_until(
        [&] { return read_text(log).find("call gnome-control-center") != std::string::npos; },
        page_limit));
    const std::string settings_call =
        read_text(log).substr(read_text(log).find("call gnome-control-center"));
    EXPECT_NE(settings_call.find("arg applications\narg io.lumova.desktop.desktop\n"),
              std::string::npos)
        << settings_call;

    // "Relire": the site is read again.
    ASSERT_TRUE(open_tab(view, "Profil"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-testid=site-status]');"));
    ASSERT_TRUE(pump_until([] { return !lumova::context::context_reading(); }, page_limit));
    site.clear_requests();
    ASSERT_TRUE(click(view, "[data-testid=site-status] button", "Relire"));
    EXPECT_TRUE(pump_until(
        [&] {
            auto r = site.requests();
            return std::find(r.begin(), r.end(), "/") != r.end();
        },
        page_limit));
    EXPECT_TRUE(pump_until([] { return !lumova::context::context_reading(); }, page_limit));
}

// The portal in its X mode: its keys go into this X server and its clipboard is CLIPBOARD, so the
// summon copies from the real page and the insertion pastes into it.
TEST(MainCore, TheWriteLessonLightsFromThePortalAndASummonPastesIntoItsPad) {
    Core c;
    private_home(c, "portal");
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    ::setenv("LUMOVA_API_URL", " ", 1);
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
    c.desk = std::make_unique<Desk>();
    ASSERT_TRUE(c.desk->ready);
    lumova::test::PortalBus bus(json{{"x", true}});
    ASSERT_TRUE(bus.ok());
    // The press stays a press while the test looks at the keys; the release summons.
    lumova::os::portal::ShortcutTiming timing;
    timing.hold = 60s;
    lumova::os::portal::set_shortcut_timing(timing);
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    auto bound = std::async(std::launch::async,
                            [&] { return lumova::os::register_shortcuts_from_settings(*c.app); });
    ASSERT_TRUE(
        pump_until([&] { return bound.wait_for(0s) == std::future_status::ready; }, page_limit));
    auto binding = bound.get();
    ASSERT_TRUE(binding) << binding.error();

    c.app->emit_to("main", "lumova-navigate", json("write"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#practice-pad');"));
    ASSERT_TRUE(wait_js(view,
                        "const pad = document.querySelector('#practice-pad');"
                        " return document.activeElement === pad && pad.selectionStart === 0 &&"
                        " pad.selectionEnd === pad.value.length;"));
    const std::string lit =
        "return [...document.querySelectorAll('[data-testid=lesson-keys] .touche')]"
        ".map(k => k.getAttribute('data-pressed') === 'true')";
    bus.activate("correct", 1000);
    ASSERT_TRUE(wait_js(view, lit + ".every(Boolean);"));
    bus.deactivate("correct", 1200);
    ASSERT_TRUE(wait_js(view, lit + ".every(x => !x);"));

    // The release summons: the selected sentence is copied through the portal's keys and read
    // back from the X clipboard, and the bar opens on it.
    auto* bar = c.view("popup");
    ASSERT_TRUE(wait_js(bar, "return !!document.querySelector('[data-testid=skill-list]');"));
    EXPECT_TRUE(wait_js(bar,
                        "return document.querySelector('[data-testid=chip]')?.textContent"
                        " === '18 mots';"));
    auto journal = bus.journal();
    EXPECT_FALSE(journal["reads"].empty()) << journal.dump();
    // The ready shortcut keys reached the page through XTest: Control and c, pressed and released.
    bool copied = false;
    for (const auto& k : journal["keys"]) copied = copied || k == json::array({'c', 1});
    EXPECT_TRUE(copied) << journal["keys"].dump();

    // The bar inserts its result: pasted over the selection, in the pad.
    const std::string fixed =
        "Je vous remercie pour votre retour, je reviens vers vous au plus vite concernant les "
        "dépenses du service.";
    run_js(bar, "window.__LUMOVA__.invoke('insert_result', {text: " + json(fixed).dump() +
                    ", keepInClipboard: false, follow: null}); return true;");
    EXPECT_TRUE(wait_js(view, "return document.querySelector('#practice-pad').value === " +
                                  json(fixed).dump() + ";"))
        << bus.journal().dump();
}

// Typing on while a follow-up chip shows: the chip takes the first keys and hands them on, the
// application gets the rest, and the words arrive whole, each key once, in the order typed.
TEST(MainCore, WordsTypedOnAFollowUpChipReachThePadInOrder) {
    Core c;
    private_home(c, "follow");
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    ::setenv("LUMOVA_API_URL", " ", 1);
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
    c.desk = std::make_unique<Desk>();
    ASSERT_TRUE(c.desk->ready);
    lumova::test::PortalBus bus(json{{"x", true}});
    ASSERT_TRUE(bus.ok());
    start_shell(c);
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    ASSERT_TRUE(c.app);
    auto* view = c.view();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    c.app->emit_to("main", "lumova-navigate", json("write"));
    ASSERT_TRUE(wait_js(view,
                        "const pad = document.querySelector('#practice-pad');"
                        " return !!pad && document.activeElement === pad &&"
                        " pad.selectionEnd === pad.value.length;"));
    auto* bar = c.view("popup");
    ASSERT_TRUE(wait_js(bar, "return !!window.__LUMOVA__;"));
    const json follow = {{"id", "agenda"},
                         {"short", "Ajouter à l'agenda"},
                         {"label", "Ajouter à l'agenda · lundi 3"},
                         {"reminder", false},
                         {"text", "Rendez-vous lundi 3"}};
    run_js(bar,
           "window.__LUMOVA__.invoke('insert_result', {text: 'Bonjour.', keepInClipboard:"
           " false, follow: " +
               follow.dump() + "}); return true;");
    const std::string pad_value = "return document.querySelector('#practice-pad').value";
    ASSERT_TRUE(wait_js(view, pad_value + " === 'Bonjour.';")) << bus.journal().dump();
    ASSERT_TRUE(wait_js(bar, "return !!document.querySelector('[data-testid=follow-toast]');"));
    ASSERT_TRUE(pump_until([&] { return c.app->window("popup").has_focus() == true; }, page_limit));

    // Faster than anyone types: the chip takes the first key and hands the others on, in order,
    // while the loop runs; at the pause the bar hides and gives the focus back. (A hand-off while
    // keys keep coming races the user's next key on a saturated machine: two clients of the X
    // server type into one window, so it is not what this checks.)
    const auto type = [&](const std::string& text) {
        util::Command typing;
        typing.argv = {"xdotool", "type", "--delay", "60", text};
        auto typist = util::spawn_process(typing);
        ASSERT_TRUE(typist);
        ASSERT_TRUE(
            pump_until([&] { return typist->wait_for(std::chrono::milliseconds(0)).has_value(); },
                       page_limit));
    };
    type(" Merci");
    EXPECT_TRUE(wait_js(view, pad_value + " === 'Bonjour. Merci';"))
        << run_js(view, pad_value + ";")->dump() << " " << bus.journal()["keys"].dump();
    EXPECT_TRUE(pump_until(
        [&] { return c.app->window("popup").is_visible() == std::optional<bool>(false); },
        page_limit));
    // The application has the keys again.
    type(" beaucoup");
    EXPECT_TRUE(wait_js(view, pad_value + " === 'Bonjour. Merci beaucoup';"))
        << run_js(view, pad_value + ";")->dump() << " " << bus.journal()["keys"].dump();
    EXPECT_FALSE(c.app->window("popup").is_visible().value_or(true));
}
