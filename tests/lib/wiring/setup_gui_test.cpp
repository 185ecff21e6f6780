// The set-up step and the lifecycle handlers in the real shell under an X server, with recording
// hooks in a temporary home: the order of the steps, the first window, the bar's modes, the
// exit handling, window events and a second launch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/harness/empty_vault.hpp"
#include "lib/generated_context.hpp"
#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "log/log.hpp"
#include "os/desktop.hpp"
#include "os/bar_hooks.hpp"
#include "os/popup.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/app_impl.hpp"
#include "shell/gui_support.hpp"
#include "shell/gui_thread.hpp"
#include "shell/testing.hpp"
#include "tray/tray.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;
namespace lib = lumova::lib;
namespace os = lumova::os;
namespace st = lumova::settings;
using lumova::shell::App;
using lumova::test::pump_for;
using lumova::test::pump_until;
using namespace std::chrono_literals;

namespace {

// What the hooks and steps were asked, in order.
struct Recorder {
    // Guards calls: besides the GUI thread, the watcher's thread and the runtime that fetches the
    // account add to the list.
    std::mutex m;
    std::vector<std::string> calls;
    void add(std::string c) {
        std::lock_guard lock(m);
        calls.push_back(std::move(c));
    }
    // Hands over the list and empties it under one lock, so a call added from another thread lands
    // either in this batch or in the next and is never lost.
    std::vector<std::string> take() {
        std::lock_guard lock(m);
        return std::exchange(calls, {});
    }
    // Looks without consuming, which suits polling. A call already removed by take() is no longer
    // seen here.
    bool has(const std::string& c) {
        std::lock_guard lock(m);
        return std::find(calls.begin(), calls.end(), c) != calls.end();
    }
};

// At namespace scope because the hooks capture nothing and stay installed on a shell that outlives
// each test.
Recorder rec;
// Read when the ram_gib step runs, not when the steps are built. A test that changes it puts 16
// back for the next one.
double machine_gib = 16;
std::uint64_t pending = 0;

// The bar's hooks, managed on the test's shell.
void install_recording_hooks(App& app) {
    // A summon's hooks leave their names in the record. last_main_page leaves none, but its answer
    // comes back through track_page_view as "reglages".
    os::BarHooks b;
    b.ensure_local_engine = [](App&) { rec.add("ensure_local_engine"); };
    b.track_bar_opened = [](App&, const std::string& entry) {
        rec.add("track_bar_opened:" + entry);
    };
    b.track_page_view = [](App&, const std::string& page) { rec.add("track_page_view:" + page); };
    b.last_main_page = [] { return std::string("reglages"); };
    b.note_user_activity = [] { rec.add("note_user_activity"); };
    b.set_inputs = [] { rec.add("set_inputs"); };
    app.manage(std::make_shared<os::BarHooks>(std::move(b)));
}

// The exit's calls, recorded.
lib::ExitSteps recording_exit_steps() {
    lib::ExitSteps e;
    // Reads the global at the time of the exit and records nothing, so the exit's expected lists
    // hold just the flush and the stop.
    e.pending_telemetry = [] { return pending; };
    e.flush_telemetry = [](App&) { rec.add("flush_telemetry"); };
    e.stop_engine_server = [](App&) { rec.add("stop_engine_server"); };
    return e;
}

// The App whose clipboard the set-up handed to the watcher's fingerprint.
std::shared_ptr<lumova::shell::AppImpl> watched_impl;

lib::SetupSteps recording_steps() {
    lib::SetupSteps s;
    s.build_tray = [](App&) { rec.add("build_tray"); };
    s.install_menu_entries = [] { rec.add("install_menu_entries"); };
    s.load_context = [] {
        rec.add("load_context");
        return std::optional<lumova::context::Sheet>{};
    };
    s.rebuild_vocabulary = [] { rec.add("rebuild_vocabulary"); };
    s.set_ui_language = [] {
        rec.add("set_ui_language");
        return st::load_settings();
    };
    s.retitle_tray = [](App&) { rec.add("retitle_tray"); };
    s.throttle_connectivity_check = [](App&) { rec.add("throttle"); };
    s.watch_connectivity = [](App&) { rec.add("watch"); };
    s.hash_clipboard = [](const App& watched) {
        // Kept so that the test can check that the set-up passed on the shell's own App and not
        // another one.
        watched_impl = watched.impl();
        rec.add("hash_clipboard");
        // The clipboard's owner may never answer: the set-up must not wait on it.
        if (lumova::shell::is_gui_thread()) rec.add("hash_clipboard on the GUI thread");
        // A recognisable value: it must reach the shared clipboard state, where the watcher's step
        // reads it back as fingerprint=77.
        return std::uint64_t{77};
    };
    // What the watcher's thread does before its first sample, joined so the record keeps its
    // order.
    s.start_clipboard_watcher = [](App&, std::function<void()> first) {
        // The caller waits in join while this thread takes the clipboard lock, so the set-up must
        // not hold that lock when it calls this step; the two would wait on each other for good.
        // The fingerprint is read after first() has returned, since first() is what takes it.
        std::thread([first = std::move(first)] {
            first();
            os::ClipboardStateLock state;
            rec.add("start_watcher running=" + std::to_string(os::watcher_running().load()) +
                    " fingerprint=" + std::to_string(state->fingerprint.value_or(0)));
        }).join();
    };
    s.start_global_shortcuts = [](App&, const std::string& a,
                                  const std::string& b) -> std::expected<void, std::string> {
        rec.add("shortcuts:" + a + "/" + b);
        // The refusal must end as a line in the log, and spawn_engine_start must still follow it.
        return std::unexpected("Raccourci invalide : " + a);
    };
    s.ram_gib = [] { return machine_gib; };
    s.spawn_engine_start = [](App&) { rec.add("spawn_engine_start"); };
    s.update_telemetry_state = [](App&, const auto& change) {
        rec.add("telemetry_state");
        // The change is applied to a throwaway record. What is logged is whether the id it leaves
        // is a valid one, so "installed 1" stands for a valid id.
        lumova::telemetry::InstallRecord r{"ABC", ""};
        change(r);
        rec.add("installed " + std::to_string(lumova::telemetry::is_valid_install_id(r.install)));
    };
    s.first_day = [](App&) -> std::optional<std::int64_t> {
        rec.add("first_day");
        return std::nullopt;
    };
    s.record_event = [](App&, const std::string& name, lumova::shell::Json props) {
        // The properties follow the name with no separator, which gives entries such as
        // record_event:installation{"ram":"16-32","local_possible":true}.
        rec.add("record_event:" + name + props.dump());
    };
    s.count_pending_telemetry = [](App&) { rec.add("count_pending"); };
    s.spawn_update_task = [](App&) { rec.add("update_task"); };
    s.spawn_telemetry_sender = [](App&) { rec.add("telemetry_sender"); };
    s.spawn_diagnostics_sender = [](App&) { rec.add("diagnostics_sender"); };
    s.record_error_event = [](App&, const std::string& a, const std::string& d) {
        rec.add("record_error_event:" + a + "/" + d);
    };
    s.trigger_diagnostics = [](App&, const std::string& code, const std::string& detail) {
        rec.add("trigger_diagnostics:" + code + ":" + detail);
    };
    s.fetch_account_me = [](App&) -> lib::AccountFetch {
        rec.add("fetch_account_me");
        // This text must appear in the log behind "Compte : ".
        return std::unexpected("serveur injoignable");
    };
    s.schedule_context_refresh = [](App&) { rec.add("schedule_context_refresh"); };
    return s;
}

// Empty until shell() has run once; paths built on it are meaningless before that.
fs::path home;

// One shell per process, in a home of its own.
App& shell() {
    static std::optional<App> app;
    if (!app) {
        char tmpl[] = "/tmp/lumova-setup-XXXXXX";
        home = mkdtemp(tmpl);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::unsetenv("LUMOVA_API_TOKEN");
        ::unsetenv("LUMOVA_TELEMETRY");
        ::setenv("LUMOVA_API_URL", " ", 1);  // no connectivity probe
        st::set_token_vault(std::make_shared<lumova::test::EmptyVault>());
        lumova::shell::ShellConfig config;
        config.argv = {"setup_gui_test"};
        config.single_instance = false;
        // This flag must turn up in the autostart entry that the set-up writes.
        config.autostart_args = {"--au-demarrage"};
        auto context = lumova::lib::assemble_app_context(lumova::lib::embedded_assets());
        // The identifier names the autostart file that StepsRunInOrder looks for.
        context.identifier = "io.lumova.desktop.setuptest";
        auto built = lumova::shell::build_shell(config, context);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference cannot do.
        EXPECT_TRUE(built) << (built ? "" : built.error());
        app = *built->app;
    }
    install_recording_hooks(*app);
    rec.take();
    return *app;
}

// A failed ASSERT here leaves this helper but not the test that called it, which goes on with a
// failure recorded.
void set_settings(const std::function<void(st::Settings&)>& change) {
    ASSERT_TRUE(st::update_settings(change));
}

// A missing or unreadable file gives an empty text, so the log can be polled before it exists.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or(""); }

// Null for a label the shell does not know. The callers pass the result straight to GTK, so they
// must use an existing label.
GtkWindow* native(App& app, const char* label) {
    auto* vs = app.impl()->find(label);
    return vs ? GTK_WINDOW(vs->window) : nullptr;
}

bool visible(App& app, const char* label) {
    return gtk_widget_get_visible(GTK_WIDGET(native(app, label))) != FALSE;
}

TEST(Setup, StepsRunInOrder) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    set_settings([](st::Settings& s) {
        s.onboarded = true;
        // The migration runs before the shortcuts are installed, so this stored value must come
        // out as Alt+K in the expected calls.
        s.shortcut = "CommandOrControl+Shift+K";
        s.profile.sites = {"https://exemple.fr"};
    });
    const fs::path logs = lumova::util::data_dir() / "logs";
    fs::create_directories(logs);
    // The trace of an earlier crash. The set-up takes its text as the detail of the report and
    // then removes the file.
    std::ofstream(logs / "plantage.txt") << "erreur fatale à main.cpp:12";
    {
        // The scope releases the clipboard lock before setup_app, whose watcher step takes it on
        // another thread.
        os::ClipboardStateLock state;
        *state = {};
    }

    lib::setup_app(app, recording_steps());
    // The numbers are those of the set-up's steps, and a number missing here leaves nothing in the
    // record, except 11, which is checked apart. With machine_gib at 16 the installation event
    // falls in the "16-32" range and says that a local engine is possible.
    const std::vector<std::string> want = {
        "track_bar_opened:vide",  // 3: the empty bar of an onboarded user
        "set_inputs",
        "ensure_local_engine",
        "note_user_activity",
        "build_tray",            // 4
        "install_menu_entries",  // 5
        "update_task",           // 7
        "first_day",             // 8
        "telemetry_state",
        "installed 1",
        R"(record_event:installation{"ram":"16-32","local_possible":true})",
        "count_pending",
        "telemetry_sender",
        "record_error_event:app/plantage",  // 9
        "trigger_diagnostics:app:plantage:erreur fatale à main.cpp:12",
        "diagnostics_sender",
        "load_context",  // 10
        "schedule_context_refresh",
        "rebuild_vocabulary",
        "set_ui_language",  // 12
        "retitle_tray",
        "throttle",        // 13
        "watch",           // 14
        "hash_clipboard",  // 16
        "start_watcher running=1 fingerprint=77",
        "shortcuts:Alt+K/Alt+M",  // 17, after the migration
        "spawn_engine_start",     // 18
    };
    auto calls = rec.take();
    // 11 runs on the runtime: on a quiet machine it may already be among the calls taken.
    const bool fetched = std::find(calls.begin(), calls.end(), "fetch_account_me") != calls.end();
    // Removed wherever it landed, so the comparison below depends on the fixed order alone.
    calls.erase(std::remove(calls.begin(), calls.end(), "fetch_account_me"), calls.end());
    EXPECT_EQ(calls, want);
    // fetched is tested first: if take() already carried the call away, waiting for has() would
    // run to its limit in vain.
    ASSERT_TRUE(fetched || pump_until([] { return rec.has("fetch_account_me"); }));

    EXPECT_EQ(watched_impl, app.impl());
    EXPECT_FALSE(fs::exists(logs / "plantage.txt"));
    const std::string log = slurp(logs / "lumova.log");
    // Just the start of the version is compared, so a new minor version does not break the test.
    EXPECT_NE(log.find("lumova 0."), std::string::npos) << log;
    EXPECT_NE(log.find(" lancé (linux x86_64)\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("diagnostic : plantage au lancement précédent (erreur fatale à main.cpp:12)"),
        std::string::npos);
    EXPECT_NE(log.find("Raccourci invalide : Alt+K\n"), std::string::npos) << log;
    // The error is logged after the fetch has been recorded, so the log needs a wait of its own.
    // The result of this wait is ignored because the check that follows reads the file again and
    // judges.
    pump_until([&] {
        return slurp(logs / "lumova.log").find("Compte : serveur injoignable") != std::string::npos;
    });
    EXPECT_NE(slurp(logs / "lumova.log").find("Compte : serveur injoignable\n"), std::string::npos);
    // The migration is in force at once; the autostart entry and its flag follow on the start's
    // file lane.
    EXPECT_TRUE(st::load_settings().accounts && st::load_settings().alt_shortcuts);
    // Without this wait the next reads would race with the lane that writes the autostart entry
    // and its flag.
    lumova::tray::wait_start_file_writes();
    const auto s = st::load_settings();
    EXPECT_TRUE(s.accounts && s.alt_shortcuts);
    EXPECT_TRUE(s.autostart_initialized);
    EXPECT_NE(
        slurp(home / "config/autostart/io.lumova.desktop.setuptest.desktop").find("--au-demarrage"),
        std::string::npos);

    // A second start: the crash was reported once, the installation is known.
    rec.take();
    lib::setup_app(app, recording_steps());
    // With plantage.txt gone after the first start, nothing is left to report.
    calls = rec.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "record_error_event:app/plantage"), 0);
}

// Telemetry off and little memory must drop their steps without stopping the rest: the update task
// and the vocabulary still run once each.
TEST(Setup, TelemetryOffSmallMachineAndNoSites) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    // At 6.9 no engine start is expected, where 16 gave one in StepsRunInOrder.
    machine_gib = 6.9;
    const fs::path logs = lumova::util::data_dir() / "logs";
    fs::create_directories(logs);
    // With telemetry off the crash is not reported, so the file must still be there afterwards.
    std::ofstream(logs / "plantage.txt") << "x";
    lib::setup_app(app, recording_steps());
    const auto calls = rec.take();
    // load_context and shortcuts:Alt+K/Alt+M are expected to be absent on the settings the process
    // starts with: nothing in this test stores a site or a shortcut.
    for (const char* absent : {"update_task", "telemetry_state", "telemetry_sender",
                               "diagnostics_sender", "spawn_engine_start", "load_context",
                               "schedule_context_refresh", "shortcuts:Alt+K/Alt+M"}) {
        if (std::string(absent) == "update_task") continue;  // always spawned
        EXPECT_EQ(std::count(calls.begin(), calls.end(), absent), 0) << absent;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "update_task"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rebuild_vocabulary"), 1);
    EXPECT_TRUE(fs::exists(logs / "plantage.txt"));
    ::unsetenv("LUMOVA_TELEMETRY");
    machine_gib = 16;
}

// Checks which bar mode the set-up asks for, from the onboarding flag, the session flag on the
// command line, the account and the token. The page has not said that it is ready, so the request
// stays pending and can be read without a window appearing.
TEST(Setup, FirstWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    // An onboarded user gets the empty bar, mode 0, or nothing when the session started the
    // program. The others get the welcome, mode 4, or the guide at "select", mode 3, once they
    // have an account or a token. The token " \t" gives mode 4 like an empty one, so blanks do not
    // count as a token.
    const struct {
        bool onboarded;
        bool session;
        bool account;
        const char* token;
        std::uint8_t mode;
        const char* guide;
    } cases[] = {
        {true, false, false, "", 0, nullptr},
        {true, true, true, "x", os::no_popup_mode, nullptr},
        {false, false, false, "", 4, nullptr},
        {false, true, false, " \t", 4, nullptr},
        {false, false, false, "jeton", 3, "select"},
        {false, true, true, "", 3, "select"},
    };
    for (const auto& c : cases) {
        set_settings([&](st::Settings& s) {
            s.onboarded = c.onboarded;
            // Cleared explicitly when the row has no account, since the settings outlive each
            // round.
            s.account = c.account ? std::optional<st::Account>(st::Account{"a@b.fr", "t", false})
                                  : std::nullopt;
        });
        ::setenv("LUMOVA_API_TOKEN", c.token, 1);
        // The set-up finds the session flag in the shell's own arguments, so they are written anew
        // for each row.
        app.impl()->config.argv = {"lumova"};
        if (c.session) app.impl()->config.argv.push_back("--au-demarrage");
        // Without the reset, the row that expects no pending mode would still see the mode of the
        // row before.
        os::testing::reset_popup_state();
        const auto generation = os::summon_generation().load();
        lib::setup_app(app, recording_steps());
        EXPECT_EQ(os::pending_popup_mode(), c.mode) << c.onboarded << c.session << c.token;
        EXPECT_EQ(os::current_guide_step(),
                  c.guide ? std::optional<std::string>(c.guide) : std::nullopt);
        EXPECT_EQ(os::welcome_shown(), c.mode == 4);
        // The counter moves by one for mode 0 alone: the welcome and the guide are not summons.
        EXPECT_EQ(os::summon_generation().load(), generation + (c.mode == 0 ? 1 : 0));
        EXPECT_FALSE(visible(app, "popup"));  // the page is not ready yet
    }
    // The shell and its settings are shared, so the arguments, the token and the account go back
    // for later tests.
    app.impl()->config.argv = {"lumova"};
    ::unsetenv("LUMOVA_API_TOKEN");
    set_settings([](st::Settings& s) { s.account.reset(); });
}

TEST(Bar, ModesOnTheRealWindowAndTheReplayOfEarlyShows) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    os::testing::reset_popup_state();
    // The see-through window of a composited desktop; the bar's window tests cover the other.
    lumova::shell::testing::fake_composited(app, true);
    // Lifts the override however the test ends, including by a failed ASSERT, which returns early.
    struct Restore {
        App& app;
        ~Restore() { lumova::shell::testing::fake_composited(app, std::nullopt); }
    } restore{app};
    os::show_popup(app, os::PopupMode::Summon);
    // Two shows before the page is ready: they do not queue up, the last one replaces the other.
    // Summon is 0 and Welcome is 4, so 4 is what stays pending.
    os::show_popup(app, os::PopupMode::Welcome);
    pump_for(300ms);
    EXPECT_FALSE(visible(app, "popup"));
    EXPECT_EQ(os::pending_popup_mode(), 4);
    os::show_pending_popup(app);
    ASSERT_TRUE(pump_until([&] { return visible(app, "popup"); }));
    EXPECT_TRUE(os::welcome_shown());
    EXPECT_EQ(os::pending_popup_mode(), os::no_popup_mode);
    pump_for(300ms);  // past the second raise, 80 ms later
    gtk_widget_hide(GTK_WIDGET(native(app, "popup")));
    os::show_pending_popup(app);  // only the first call acts
    // Nothing is pending any more, so the second call must leave the window hidden. The loop turns
    // for a while to give a wrong show the time to happen.
    pump_for(200ms);
    EXPECT_FALSE(visible(app, "popup"));

    for (auto mode : {os::PopupMode::Summon, os::PopupMode::Dictation, os::PopupMode::Toast,
                      os::PopupMode::Guide, os::PopupMode::Welcome, os::PopupMode::FollowUpToast}) {
        // Hidden before each show, so the wait below cannot be satisfied by the window left over
        // from the previous mode.
        gtk_widget_hide(GTK_WIDGET(native(app, "popup")));
        os::show_popup(app, mode);
        ASSERT_TRUE(pump_until([&] { return visible(app, "popup"); }));
        pump_for(150ms);
        const auto card = os::popup_mode_card(mode, std::nullopt);
        GtkWindow* w = native(app, "popup");
        // The window accepts the keyboard focus exactly when the mode's card says so.
        EXPECT_EQ(gtk_window_get_accept_focus(w) != FALSE, card.focusable) << int(mode);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // The size is the same for the six modes: the window does not follow the size of the card.
        EXPECT_EQ(width, 632);
        EXPECT_EQ(height, 592);
        // The guide counts as a toast too, which is why hide_popup_toast can close it further
        // down.
        EXPECT_EQ(os::toast_shown(), mode == os::PopupMode::Toast || mode == os::PopupMode::Guide ||
                                         mode == os::PopupMode::FollowUpToast);
    }
    os::show_guide_step(app, "empty");
    EXPECT_EQ(os::current_guide_step(), "empty");
    os::hide_popup_toast(app);
    ASSERT_TRUE(pump_until([&] { return !visible(app, "popup"); }));
    os::show_popup(app, os::PopupMode::Summon);
    // A summon drops the guide step and is not a toast, so the next hide_popup_toast leaves the
    // bar in place.
    EXPECT_EQ(os::current_guide_step(), std::nullopt);
    os::hide_popup_toast(app);  // not a toast: stays
    pump_for(200ms);
    EXPECT_TRUE(visible(app, "popup"));
}

TEST(Bar, EmptySummonEmitsTheEmptyPayloadToTheBar) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    set_settings([](st::Settings& s) { s.onboarded = true; });
    auto* view = lumova::shell::testing::web_view(app, "popup");
    std::optional<nlohmann::json> ready;
    // The script returns false until the page's bridge exists, before it touches the buffer or
    // registers anything. The first try that gets through returns true and ends the polling, so a
    // single listener fills __got.
    ASSERT_TRUE(pump_until([&] {
        ready = lumova::test::run_js(
            view,
            "if (!window.__LUMOVA__) return false; window.__got = []; await "
            "window.__LUMOVA__.listen('lumova-summon', (e) => window.__got.push(e.payload)); "
            "return true;");
        return ready && *ready == true;
    }));
    const auto generation = os::summon_generation().load();
    rec.take();
    // Sent before the page said it listens: held, then delivered once when it does, however
    // often it says so.
    os::testing::reset_popup_state();
    // The reset above puts the bar back to a page that has not said it listens, so this summon is
    // held. The counter moves at once all the same, without waiting for the delivery.
    os::summon_assistant(app);
    EXPECT_EQ(os::summon_generation().load(), generation + 1);
    os::popup_page_listening(app);
    os::popup_page_listening(app);
    std::optional<nlohmann::json> got;
    // Waits for exactly n payloads. They cross as JSON text, so the comparison with
    // summon_payload_json is on the text itself, key order included.
    auto received = [&](std::size_t n) {
        return pump_until([&] {
            got = lumova::test::run_js(view, "return window.__got.map((p) => JSON.stringify(p));");
            return got && got->size() == n;
        });
    };
    ASSERT_TRUE(received(1));
    EXPECT_EQ(got->at(0), os::summon_payload_json({}));
    // One set of calls for one summon: neither the delayed delivery nor the repeated listening
    // call runs the hooks again.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"track_bar_opened:vide", "set_inputs",
                                                    "ensure_local_engine", "note_user_activity"}));
    // Once it listens, a summon goes straight to it; the first one never comes again.
    os::summon_assistant(app);
    ASSERT_TRUE(received(2));
    // Leaves time for a stray third delivery, which the count would then show.
    pump_for(300ms);
    got = lumova::test::run_js(view, "return window.__got.map((p) => JSON.stringify(p));");
    EXPECT_EQ(got->size(), 2u);
}

TEST(Lifecycle, WindowCloseHidesBothWindows) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    set_settings([](st::Settings& s) { s.onboarded = true; });
    for (const char* label : {"main", "popup"}) {
        gtk_widget_show(GTK_WIDGET(native(app, label)));
        // The handler answers through the event, passed by reference: close_prevented keeps the
        // window from being destroyed, so it is hidden and can be shown again.
        lumova::shell::WindowEvent e{lumova::shell::WindowEvent::Kind::CloseRequested, label};
        lib::on_main_window_event(app, e);
        EXPECT_TRUE(e.close_prevented) << label;
        ASSERT_TRUE(pump_until([&] { return !visible(app, label); })) << label;
    }
    lumova::shell::WindowEvent focus{lumova::shell::WindowEvent::Kind::Focused, "main"};
    lib::on_main_window_event(app, focus);
    // A focus event goes through the same handler and must leave the flag alone.
    EXPECT_FALSE(focus.close_prevented);

    // The main window comes back through the tray's path, recording a page view once hidden.
    rec.take();
    os::show_main_window(app);
    ASSERT_TRUE(pump_until([&] { return visible(app, "main"); }));
    // Already visible this time, so the second call must add no page view: the count below stays
    // at 1.
    os::show_main_window(app);
    auto calls = rec.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "track_page_view:reglages"), 1);
}

// Each further launch must raise the summon counter by one, whether it carries the session flag,
// no arguments or --correct: generation + 1, + 2, then + 3.
TEST(Lifecycle, SecondLaunch) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    set_settings([](st::Settings& s) { s.onboarded = true; });
    auto generation = os::summon_generation().load();
    // The session flag holds back the bar on a first start, but not when another launch comes to a
    // running program.
    lib::on_second_instance(app, {"lumova", "--au-demarrage"}, "/");
    EXPECT_EQ(os::summon_generation().load(), generation + 1);
    lib::on_second_instance(app, {}, "/");
    EXPECT_EQ(os::summon_generation().load(), generation + 2);
    // The correction runs on a thread of its own.
    lib::on_second_instance(app, {"lumova", "x", "--correct"}, "/");
    // Polled, unlike the two checks before it, because on_second_instance may return before the
    // correction's thread has counted.
    EXPECT_TRUE(pump_until([&] { return os::summon_generation().load() == generation + 3; }));
}

TEST(Lifecycle, ExitWaitsForTheWatcherThenFlushesAndStops) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    App& app = shell();
    // No exit code means that the program itself did not ask to quit, so the exiting flag must
    // stay down. The request further down carries the code 0 and raises it.
    lumova::shell::RunEvent asked_by_shell{lumova::shell::RunEvent::Kind::ExitRequested,
                                           std::nullopt};
    lib::on_run_event(app, asked_by_shell);
    EXPECT_FALSE(os::exiting().load());

    // A watcher that never stops: the request still returns.
    os::watcher_running() = true;
    lumova::shell::RunEvent request{lumova::shell::RunEvent::Kind::ExitRequested, 0};
    // The wait for the watcher is bounded: the call comes back with the running flag still up,
    // since nothing here would ever lower it.
    lib::on_run_event(app, request);
    EXPECT_TRUE(os::exiting().load());
    EXPECT_TRUE(os::watcher_running().load());

    // The stand-in watcher ends within one poll of the flag.
    std::thread([app] { os::clipboard_watcher(app); }).detach();
    // The exiting flag is still up from the request before, so the watcher just started ends by
    // itself. This time the request waits for that, and the running flag is down when it returns.
    lib::on_run_event(app, request);
    EXPECT_FALSE(os::watcher_running().load());

    // The value "0" alone turns the flush off: "00", "false" and an empty value leave it on. With
    // telemetry on, a count of 0 still means no flush, as there is nothing to send.
    const struct {
        // An empty optional means that the variable is unset, a case apart from one set to an
        // empty text.
        std::optional<const char*> telemetry;
        std::uint64_t pending;
        bool flush;
    } cases[] = {
        {std::nullopt, 3, true}, {"0", 3, false}, {"00", 3, true},
        {"false", 1, true},      {"", 1, true},   {std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        if (c.telemetry)
            ::setenv("LUMOVA_TELEMETRY", *c.telemetry, 1);
        else
            ::unsetenv("LUMOVA_TELEMETRY");
        // Set before the event, because pending_telemetry reads the global while the exit is
        // handled.
        pending = c.pending;
        rec.take();
        lumova::shell::RunEvent exit{lumova::shell::RunEvent::Kind::Exit, 0};
        lib::on_run_event(app, exit, recording_exit_steps());
        // The order matters: the flush comes before the engine's server is stopped, and the stop
        // happens with or without a flush.
        const auto want = c.flush
                              ? std::vector<std::string>{"flush_telemetry", "stop_engine_server"}
                              : std::vector<std::string>{"stop_engine_server"};
        EXPECT_EQ(rec.take(), want) << c.telemetry.value_or("<unset>") << " " << c.pending;
    }
    ::unsetenv("LUMOVA_TELEMETRY");
    // Back to the starting value, since the exit steps read this global in any test that uses
    // them.
    pending = 0;
}

}  // namespace
