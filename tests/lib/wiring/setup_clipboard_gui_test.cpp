// The set-up step beside a clipboard owner that never answers, on an X server of the test's own
// (the clipboard belongs to the whole display): the step runs to its end without waiting on the
// owner, the fingerprint is taken on the watcher's thread, the bar still shows for a summon, the
// owner is logged once and an exit request still stops the watcher.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "lib/harness/empty_vault.hpp"
#include "lib/lifecycle.hpp"
#include "lib/setup.hpp"
#include "lib/wiring.hpp"
#include "os/desktop.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/clipboard_read.hpp"
#include "shell/gui_support.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/harness/x_desk.hpp"

namespace fs = std::filesystem;
namespace st = lumova::settings;
using lumova::shell::App;
using lumova::test::pump_until;
using namespace std::chrono_literals;

namespace {

// What `fd` holds now, without waiting for more.
std::string available(int fd) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Reads `fd` while the GUI loop turns, until `needle` appears or `limit` passes.
std::string pump_reading(int fd, const std::string& needle, std::chrono::milliseconds limit) {
    std::string text;
    pump_until(
        [&] {
            text += available(fd);
            return text.find(needle) != std::string::npos;
        },
        limit);
    return text;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Runs fn on another thread while the GUI loop turns.
template <class F>
auto off_gui(F fn) {
    auto future = std::async(std::launch::async, fn);
    pump_until([&] { return future.wait_for(0s) == std::future_status::ready; }, 20s);
    return future.get();
}

TEST(SetupClipboard, AnOwnerThatNeverAnswersHoldsUpNothing) {
    lumova::test::Desk desk;
    ASSERT_TRUE(desk.ready) << "no X server and window manager of the test's own";
    char tmpl[] = "/tmp/lumova-setup-clip-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("LUMOVA_API_URL", " ", 1);  // no connectivity probe
    ::unsetenv("LUMOVA_API_TOKEN");
    st::set_token_vault(std::make_shared<lumova::test::EmptyVault>());
    ASSERT_TRUE(st::update_settings([](st::Settings& s) {
        s.onboarded = true;  // the bar's summon, and the shortcuts step
        s.local_removed = true;
    }));

    lumova::util::Command hung;
    hung.argv = {LUMOVA_HUNG_CLIPBOARD};
    hung.stdin_mode = lumova::util::Stdio::Pipe;
    hung.stdout_mode = lumova::util::Stdio::Pipe;
    hung.kill_with_parent = true;
    auto owner = lumova::util::spawn_process(hung);
    ASSERT_TRUE(owner) << owner.error();
    struct Stop {
        lumova::util::Child& child;
        ~Stop() {
            child.kill(SIGTERM);
            (void)child.wait_for(5s);
        }
    } stop{*owner};
    std::string said = pump_reading(owner->stdout_fd(), "ready\n", 10s);
    ASSERT_NE(said.find("ready\n"), std::string::npos) << said;

    const auto wiring = lumova::lib::default_wiring();
    auto built = lumova::test::build_wired_shell(wiring, lumova::lib::embedded_assets(),
                                                 "setup_clipboard_gui_test",
                                                 "io.lumova.desktop.setupcliptest");
    ASSERT_TRUE(built) << built.error();
    App app = *built;

    auto steps = lumova::lib::default_setup_steps();
    steps.build_tray = [](App&) {};
    steps.install_menu_entries = [] {};
    // What the step had seen of the clipboard when it reached the shortcuts, near its end.
    struct Seen {
        bool reached = false;
        bool hung = false;
        std::string owner_said;
    } seen;
    const int owner_out = owner->stdout_fd();
    steps.start_global_shortcuts = [&](App&, const std::string&,
                                       const std::string&) -> std::expected<void, std::string> {
        seen.reached = true;
        seen.hung = lumova::shell::clipboard_owner_hung();
        seen.owner_said = available(owner_out);
        return {};
    };
    lumova::lib::setup_app(app, steps);
    ASSERT_TRUE(seen.reached);
    // No read was even sent: the GUI thread sends them, and it was in the set-up step all along.
    EXPECT_FALSE(seen.hung);
    EXPECT_EQ(seen.owner_said.find("request CLIPBOARD"), std::string::npos) << seen.owner_said;

    // Then the watcher's thread takes the fingerprint: the owner is asked, the read given up.
    said = pump_reading(owner_out, "request CLIPBOARD", 10s);
    EXPECT_NE(said.find("request CLIPBOARD"), std::string::npos) << said;
    EXPECT_TRUE(pump_until(
        [] {
            lumova::os::ClipboardStateLock state;
            return state->fingerprint.has_value();
        },
        10s));
    {
        lumova::os::ClipboardStateLock state;
        EXPECT_EQ(state->fingerprint, std::optional<std::uint64_t>(0));
        EXPECT_FALSE(state->changed_at);
    }
    EXPECT_TRUE(lumova::os::watcher_running().load());

    // The start's summon shows the bar, and so does a later one.
    auto bar_visible = [&] { return app.window("popup").is_visible().value_or(false); };
    ASSERT_TRUE(pump_until(bar_visible, 60s));
    app.window("popup").hide();
    ASSERT_TRUE(pump_until([&] { return !bar_visible(); }, 10s));
    lumova::os::summon_assistant(app);
    EXPECT_TRUE(pump_until(bar_visible, 20s));

    // Another read while the owner still does not answer: nothing, and no second log line.
    EXPECT_EQ(off_gui([&app] { return lumova::os::hash_clipboard(app); }), 0u);
    const std::string log =
        lumova::util::read_file(lumova::util::data_dir() / "logs" / "lumova.log").value_or("");
    EXPECT_EQ(count(log, "Presse-papiers : le programme qui le détient ne répond pas"), 1u) << log;

    lumova::shell::RunEvent exit{lumova::shell::RunEvent::Kind::ExitRequested, 0};
    lumova::lib::on_run_event(app, exit);
    EXPECT_FALSE(lumova::os::watcher_running().load());
}

}  // namespace
