// The real program as a process: second launch, launch failure and the screen probe.
#include "util/process.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/portal/portal_bus.hpp"
#include "lib/harness/helper_process.hpp"
#include "lib/harness/x_windows.hpp"

namespace fs = std::filesystem;
using lumova::util::Child;
using lumova::util::Command;
using lumova::util::Environment;
using lumova::util::Stdio;

using namespace std::chrono_literals;

namespace {

using lumova::test::read_until;

std::string first_line(int fd) {
    std::string text = read_until(fd, "\n", std::chrono::seconds(20));
    return text.substr(0, text.find('\n'));
}

struct TempHome {
    fs::path root;
    TempHome() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "home-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    // The program's web processes may still write their caches here for a moment after it ended.
    ~TempHome() {
        std::error_code ec;
        for (int i = 0; i < 200; ++i) {
            fs::remove_all(root, ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the program's home " << root << " could not be removed: " << ec.message();
    }
    // The program's environment with its own folders.
    Environment env(Environment base) const {
        base["HOME"] = root.string();
        base["XDG_CONFIG_HOME"] = (root / "config").string();
        base["XDG_DATA_HOME"] = (root / "data").string();
        base["XDG_CACHE_HOME"] = (root / "cache").string();
        base["XDG_RUNTIME_DIR"] = root.string();
        return base;
    }
};

using Server = lumova::test::HelperProcess;

// Starts a helper server owned by this test and returns the first line it prints (its address).
std::string start_server(Server& server, std::vector<std::string> argv) {
    return lumova::test::start_helper(server, std::move(argv));
}

// A session bus of this test's own, so no other instance can answer.
std::string start_bus(Server& server) {
    return start_server(
        server, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
}

// An X server of this test's own (the probe test changes its monitors). Without -noreset the
// server resets, dropping the monitors set with xrandr, whenever its last client leaves.
std::string start_x(Server& server) {
    return ":" + start_server(server, {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                       "-nolisten", "tcp", "-noreset"});
}

Environment base_environment() {
    auto env = lumova::util::without(
        lumova::util::current_environment(),
        {"WAYLAND_DISPLAY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS", "APPIMAGE"});
    env["LUMOVA_TELEMETRY"] = "0";
    return env;
}

lumova::util::ProcessOutput run(std::vector<std::string> args, Environment env,
                                std::string_view input = {}) {
    Command c;
    c.argv = {LUMOVA_PROGRAM};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = std::move(env);
    auto out = lumova::util::run_process(c, input, std::chrono::seconds(30));
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or(lumova::util::ProcessOutput{});
}

// One running instance of the program with a bus and an X server of its own.
struct Instance {
    TempHome home;
    Server bus, x;
    Environment env;
    Server program;
    std::string display;
    std::string log;

    explicit Instance(bool own_x = true) {
        env = home.env(base_environment());
        env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(bus);
        if (own_x) {
            display = start_x(x);
            env["DISPLAY"] = display;
        } else if (const char* d = std::getenv("DISPLAY")) {
            display = d;
        }
    }
    void onboard() const {
        fs::create_directories(home.root / "data/io.lumova.desktop");
        std::ofstream(home.root / "data/io.lumova.desktop/settings.json")
            << R"({"settings":{"onboarded":true,"autostartInitialized":true}})";
    }
    // Starts the program and waits for the start line of its log.
    void start(std::vector<std::string> args = {}) {
        Command c;
        c.argv = {LUMOVA_PROGRAM};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = env;
        c.stderr_mode = Stdio::Pipe;
        c.kill_with_parent = true;
        c.new_process_group = true;
        auto child = lumova::util::spawn_process(c);
        ASSERT_TRUE(child) << child.error();
        program.child = std::move(*child);
        log = read_until(program.child->stderr_fd(), " lancé (linux ", std::chrono::seconds(30));
        ASSERT_NE(log.find("lumova 0.4.4 lancé (linux x86_64)"), std::string::npos) << log;
    }
    // The bar: the viewable program window no wider than the bar's window.
    std::optional<lumova::test::XWindow> bar() const {
        for (const auto& w : lumova::test::viewable_windows(display))
            if (w.name == "lumova" && w.width <= 632) return w;
        return std::nullopt;
    }
    // The bar's card as the screen shows it, once most of it is painted.
    std::optional<lumova::test::CardPixels> painted_card() const {
        const auto w = bar();
        if (!w) return std::nullopt;
        auto card = lumova::test::card_pixels(display, w->id);
        if (!card || card->lit < 0.5) return std::nullopt;
        return card;
    }
    // openbox on this instance's own X server.
    void start_window_manager() {
        Command c;
        c.argv = {"openbox", "--sm-disable"};
        c.env = env;
        c.kill_with_parent = true;
        auto child = lumova::util::spawn_process(c);
        ASSERT_TRUE(child) << child.error();
        wm.child = std::move(*child);
        ASSERT_TRUE(wait_for([&] { return lumova::test::window_manager_running(display); }));
    }
    Server wm;
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 20s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

TEST(Program, AFreshHomeShowsTheFocusedWelcomeBar) {
    for (const bool session : {false, true}) {
        Instance lumova;
        lumova.start(session ? std::vector<std::string>{"--au-demarrage"}
                             : std::vector<std::string>{});
        ASSERT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); })) << session;
        ASSERT_TRUE(lumova.wait_for([&] {
            return lumova::test::focused_toplevel(lumova.display) == lumova.bar()->id;
        })) << session;
        // Every start writes the menu entries.
        EXPECT_TRUE(fs::exists(lumova.home.root / "data/applications/io.lumova.desktop.desktop"));
        EXPECT_TRUE(fs::exists(lumova.home.root / "data/applications/lumova.desktop"));
        EXPECT_TRUE(
            fs::exists(lumova.home.root / "data/icons/hicolor/128x128/apps/io.lumova.desktop.png"));
        EXPECT_TRUE(fs::exists(lumova.home.root / "config/autostart/io.lumova.desktop.desktop"));
    }
}

TEST(Program, WithATokenTheGuideShowsWithoutTakingTheFocus) {
    Instance lumova;
    lumova.env["LUMOVA_API_TOKEN"] = "jeton";
    lumova.start();
    ASSERT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(lumova::test::focused_toplevel(lumova.display), lumova.bar()->id);
}

TEST(Program, AnOnboardedHomeShowsTheEmptyBarOrNothingAtSessionStart) {
    {
        Instance lumova;
        lumova.onboard();
        lumova.start();
        EXPECT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
    }
    Instance lumova;
    lumova.onboard();
    lumova.start({"--au-demarrage"});
    std::this_thread::sleep_for(4s);  // past the bar's 3 s fallback
    EXPECT_FALSE(lumova.bar().has_value());

    // A later launch opens the bar in the running instance and ends with 0 at once.
    auto second = run({}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.err.find(" lancé ("), std::string::npos) << second.err;
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
    EXPECT_EQ(lumova.program.child->try_wait(), std::nullopt);

    // Closing the bar from the window manager hides it; it can still be shown again.
    ASSERT_TRUE(lumova::test::request_close(lumova.display, lumova.bar()->id));
    EXPECT_TRUE(lumova.wait_for([&] { return !lumova.bar().has_value(); }));
    EXPECT_EQ(lumova.program.child->try_wait(), std::nullopt);
    second = run({}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
}

// Every start mode's first window as the screen shows it: the card painted at the bar's place,
// whatever the order in which the page and the core get ready, with and without a window
// manager. LUMOVA_START_REPEAT sets the starts per mode (2 by default).
TEST(Program, EveryStartModePaintsItsFirstWindow) {
    struct Mode {
        const char* name;
        bool onboarded;
        const char* token;
        int card_width;
    };
    const Mode modes[] = {
        {"welcome", false, nullptr, 600},
        {"guide", false, "jeton", 600},
        {"empty bar", true, nullptr, 600},
    };
    const char* repeat_text = std::getenv("LUMOVA_START_REPEAT");
    const int repeat = repeat_text ? std::max(1, std::atoi(repeat_text)) : 2;
    for (const auto& mode : modes) {
        for (int i = 0; i < repeat; ++i) {
            SCOPED_TRACE(std::string(mode.name) + " start " + std::to_string(i + 1));
            Instance lumova;
            if (i % 2 == 1) lumova.start_window_manager();
            if (mode.onboarded) lumova.onboard();
            if (mode.token) lumova.env["LUMOVA_API_TOKEN"] = mode.token;
            const auto began = std::chrono::steady_clock::now();
            lumova.start();
            const auto since = [&] {
                return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - began)
                                                  .count());
            };
            long long mapped = -1;
            std::optional<lumova::test::CardPixels> card;
            EXPECT_TRUE(lumova.wait_for([&] {
                if (mapped < 0 && lumova.bar()) mapped = since();
                return (card = lumova.painted_card()).has_value();
            })) << "bar "
                << (lumova.bar() ? "mapped" : "not mapped") << ", card lit " << [&] {
                       auto w = lumova.bar();
                       auto c = w ? lumova::test::card_pixels(lumova.display, w->id) : std::nullopt;
                       return c ? c->lit : -1.0;
                   }();
            if (!card) continue;
            std::printf("%s: card %dx%d mapped %lld ms and painted %lld ms after exec\n", mode.name,
                        card->width, card->height, mapped, since());
            // Its height is the page's own (a skill list, the welcome's step), not the mode's.
            EXPECT_EQ(card->width, mode.card_width);
        }
    }
}

// A program holding the clipboard that never answers: the start does not wait for it, the bar
// paints, the shortcuts are bound, a later summon still shows the bar, and it is logged once.
TEST(Program, AClipboardOwnerThatNeverAnswersHoldsUpNothing) {
    lumova::test::PortalBus portal;
    ASSERT_TRUE(portal.ok());
    Instance lumova;
    lumova.onboard();
    lumova.env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();

    Command hung;
    hung.argv = {LUMOVA_HUNG_CLIPBOARD};
    hung.env = lumova.env;
    hung.stdin_mode = Stdio::Pipe;
    hung.stdout_mode = Stdio::Pipe;
    hung.kill_with_parent = true;
    auto owner_child = lumova::util::spawn_process(hung);
    ASSERT_TRUE(owner_child) << owner_child.error();
    Server owner;
    owner.child = std::move(*owner_child);
    ASSERT_EQ(first_line(owner.child->stdout_fd()), "ready");

    lumova.start();
    // Well within the 30 s GTK gives a silent owner for each of the text forms it asks for.
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 10s));
    EXPECT_TRUE(lumova.wait_for([&] { return !portal.journal()["bind"].empty(); }, 10s))
        << portal.journal().dump();
    EXPECT_NE(
        read_until(owner.child->stdout_fd(), "request CLIPBOARD", 10s).find("request CLIPBOARD"),
        std::string::npos);
    const std::string hung_line = "Presse-papiers : le programme qui le détient ne répond pas";
    std::string log = read_until(lumova.program.child->stderr_fd(), hung_line, 10s);

    ASSERT_TRUE(lumova::test::request_close(lumova.display, lumova.bar()->id));
    EXPECT_TRUE(lumova.wait_for([&] { return !lumova.bar().has_value(); }));
    auto second = run({}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 10s));

    log += read_until(lumova.program.child->stderr_fd(), "\x01", 500ms);
    std::size_t lines = 0;
    for (auto at = log.find(hung_line); at != std::string::npos; at = log.find(hung_line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

TEST(Program, SecondLaunchHandsItsArgumentsOverAndEndsWithZero) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X server (scripts/test-session)";
    Instance lumova(false);
    lumova.start();
    auto second = run({"--correct", "un argument"}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.timed_out);
    // The later launch set nothing up.
    EXPECT_EQ(second.err.find(" lancé ("), std::string::npos) << second.err;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(lumova.program.child->try_wait(), std::nullopt);
}

// The summon's launch hands over before it opens anything of the desktop: it works, and brings the
// bar back, even where it could not open the display itself.
TEST(Program, ASecondLaunchHandsOverWithoutOpeningTheDisplay) {
    Instance lumova;
    lumova.onboard();
    lumova.start();
    ASSERT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 30s));
    ASSERT_TRUE(lumova::test::request_close(lumova.display, lumova.bar()->id));
    ASSERT_TRUE(lumova.wait_for([&] { return !lumova.bar().has_value(); }));

    auto env = lumova.env;
    env["DISPLAY"] = ":65000";  // no such server
    auto second = run({}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("affichage"), std::string::npos) << second.err;
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 30s));

    // With no instance on the bus, a launch without a display still says why it cannot start.
    Instance alone;
    auto lone_env = alone.env;
    lone_env["DISPLAY"] = ":65000";
    auto failed = run({}, lone_env);
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("impossible d'ouvrir l'affichage « :65000 »"), std::string::npos)
        << failed.err;
}

// The desktop's entries name the small launcher, so a summon from the menu or a session's start
// hands over without loading the full program.
TEST(Program, TheDesktopEntriesStartTheLauncher) {
    Instance lumova;
    lumova.start();
    const fs::path menu = lumova.home.root / "data/applications/io.lumova.desktop.desktop";
    const fs::path autostart = lumova.home.root / "config/autostart/io.lumova.desktop.desktop";
    ASSERT_TRUE(lumova.wait_for([&] { return fs::exists(menu) && fs::exists(autostart); }));
    const std::string launcher = fs::canonical(LUMOVA_PROGRAM).string();
    for (const auto& entry : {menu, autostart}) {
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr) << entry;
        gchar** words = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &words, nullptr)) << exec;
        EXPECT_EQ(std::string(words[0]), launcher) << entry;
        g_strfreev(words);
        g_free(exec);
        g_key_file_free(file);
    }
}

// The launcher loads GIO alone; without the full program beside it, it says what it could not
// start, as any failed start does.
TEST(Program, TheLauncherLoadsNoToolkitAndNamesAMissingProgram) {
    auto needed = lumova::util::run_process(
        Command{.argv = {"readelf", "--dynamic", "--wide", LUMOVA_PROGRAM}}, {}, 30s);
    ASSERT_TRUE(needed && needed->status == 0);
    EXPECT_NE(needed->out.find("libgio-2.0"), std::string::npos) << needed->out;
    for (const char* heavy : {"libgtk", "libwebkit", "libjavascriptcore", "libcurl", "libicu"})
        EXPECT_EQ(needed->out.find(heavy), std::string::npos) << heavy << "\n" << needed->out;

    TempHome home;
    const fs::path alone = home.root / "bin" / "lumova";
    fs::create_directories(alone.parent_path());
    fs::copy_file(LUMOVA_PROGRAM, alone);
    Command c;
    c.argv = {alone.string()};
    c.env = home.env(base_environment());
    // No bus at all: nothing to hand over to, and no bus started on the session's display.
    (*c.env)["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.root / "no-bus").string();
    auto out = lumova::util::run_process(c, {}, 30s);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status, 101);
    EXPECT_TRUE(out->err.starts_with("erreur au lancement de lumova: ")) << out->err;
    EXPECT_NE(out->err.find((alone.parent_path() / "lumova-app").string()), std::string::npos)
        << out->err;
}

TEST(Program, CorrectCapturesTheSelectionAndPutsTheUsersTextBack) {
    lumova::test::PortalBus portal(
        {{"copy", {{"text", "Bonjour"}}}, {"held", "texte de l'utilisateur"}});
    ASSERT_TRUE(portal.ok());
    Instance lumova;
    lumova.onboard();
    lumova.env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
    lumova.start();
    auto second = run({"--correct"}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    const auto log = read_until(lumova.program.child->stderr_fd(), "(lue en ", 20s);
    EXPECT_NE(log.find("barre : texte de 7 caractères (lue en "), std::string::npos) << log;
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
    // One copy of the selection, then our offer holds the user's text again.
    auto journal = portal.journal();
    int copies = 0;
    for (auto& k : journal["keys"]) copies += k[0] == 'c' && k[1] == 1;
    EXPECT_EQ(copies, 1);
    ASSERT_FALSE(journal["selections"].empty());
    EXPECT_EQ(portal.paste("text/plain"), std::optional<std::string>("texte de l'utilisateur"));
}

// AddressSanitizer's shadow memory and quarantine come on top of what the program itself keeps,
// and its checks make every step several times dearer (the other limits of that build are four
// times the usual too).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t resident_bound_kib = 1100u * 1024;
constexpr double core_share_bound = 0.6;
#else
constexpr std::size_t resident_bound_kib = 350u * 1024;
constexpr double core_share_bound = 0.15;
#endif

// The program's own processor time so far, in seconds, and its peak resident memory in KiB.
std::pair<double, std::size_t> cpu_and_peak(pid_t pid) {
    double cpu = 0;
    std::size_t peak = 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (const auto close = text.rfind(')'); close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 12) cpu = (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stoul(line.substr(6));
    return {cpu, peak};
}

// Clipboard owners that cost a reader much, holding the clipboard while the program runs: one
// that sets the selection again ~690 times a second over 16 MiB of text, the largest flat PNG
// accepted, a JPEG of 2,000 progressive scans offered as a PNG. The program stays under 15 % of
// a core and 350 MB.
TEST(Program, ClipboardOwnersThatCostMuchToReadCostItLittle) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* asked;  // the request that shows the watcher read it
    } owners[] = {
        {"16 MiB set again ~690 times a second",
         {"--reassert", "text", "16"},
         "request UTF8_STRING"},
        {"a flat 11585 x 11585 PNG", {"flat-png", "11585", "11585"}, "request image/png"},
        {"a JPEG of 2,000 progressive scans as image/png",
         {"progressive-jpeg", "8000", "2000"},
         "request image/png"},
    };
    for (const auto& o : owners) {
        Instance lumova;
        lumova.onboard();
        Command c;
        c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER};
        c.argv.insert(c.argv.end(), o.args.begin(), o.args.end());
        c.env = lumova.env;
        c.stdin_mode = Stdio::Pipe;
        c.stdout_mode = Stdio::Pipe;
        c.kill_with_parent = true;
        auto owner_child = lumova::util::spawn_process(c);
        ASSERT_TRUE(owner_child) << owner_child.error();
        Server owner;
        owner.child = std::move(*owner_child);
        ASSERT_EQ(first_line(owner.child->stdout_fd()), "ready") << o.name;
        lumova.start();
        ASSERT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 20s));
        const auto asked = read_until(owner.child->stdout_fd(), o.asked, 20s);
        ASSERT_NE(asked.find(o.asked), std::string::npos) << o.name << ": " << asked;
        const pid_t pid = lumova.program.child->pid();
        const auto [cpu_before, peak_before] = cpu_and_peak(pid);
        const auto from = std::chrono::steady_clock::now();
        // The owner's lines are read as they come, so it never blocks on a full pipe.
        (void)read_until(owner.child->stdout_fd(), "\x01", 8s);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const auto [cpu_after, peak] = cpu_and_peak(pid);
        std::printf("%s: the program %.1f %% of a core over %.1f s, peak %zu MB\n", o.name,
                    100 * (cpu_after - cpu_before) / wall, wall, peak / 1024);
        EXPECT_LT((cpu_after - cpu_before) / wall, core_share_bound) << o.name;
        EXPECT_LT(peak, resident_bound_kib) << o.name;
    }
}

// Every core of the machine kept busy while it lives.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A 3840 x 2160 screenshot copied by another program two seconds before the shortcut, or right
// before it (before any sample of the watcher), nothing selected, every core busy: the picture is
// offered, whether the start-up bar is still open or was closed.
class CopiedPictureTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(CopiedPictureTest, APictureCopiedJustBeforeTheShortcutIsOffered) {
    const auto [bar_open, two_seconds] = GetParam();
    lumova::test::PortalBus portal(
        nlohmann::json{{"held", "texte de l'utilisateur"}});  // copies nothing
    ASSERT_TRUE(portal.ok());
    Instance lumova;
    lumova.onboard();
    lumova.env["DBUS_SESSION_BUS_ADDRESS"] = portal.address();
    lumova.start();
    ASSERT_TRUE(lumova.wait_for([&] { return lumova.painted_card().has_value(); }, 20s));
    ASSERT_TRUE(lumova.wait_for([&] { return !portal.journal()["bind"].empty(); }, 20s));
    if (!bar_open) {
        ASSERT_TRUE(lumova::test::request_close(lumova.display, lumova.bar()->id));
        ASSERT_TRUE(lumova.wait_for([&] { return !lumova.bar().has_value(); }));
    }
    BusyCores busy;
    Command c;
    c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER, "screenshot-png", "3840", "2160"};
    c.env = lumova.env;
    c.stdin_mode = Stdio::Pipe;
    c.stdout_mode = Stdio::Pipe;
    c.kill_with_parent = true;
    auto owner_child = lumova::util::spawn_process(c);
    ASSERT_TRUE(owner_child) << owner_child.error();
    Server owner;
    owner.child = std::move(*owner_child);
    ASSERT_EQ(first_line(owner.child->stdout_fd()), "ready");
    if (two_seconds) std::this_thread::sleep_for(2s);  // the user's time between copy and shortcut
    auto second = run({"--correct"}, lumova.env);
    EXPECT_EQ(second.status, 0) << second.err;
    const auto log = read_until(lumova.program.child->stderr_fd(), "(lue en ", 30s);
    EXPECT_NE(log.find("barre : 1 fichier(s), Clipboard (lue en "), std::string::npos) << log;
    if (const auto at = log.find("barre : "); at != std::string::npos)
        std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
    EXPECT_TRUE(lumova.wait_for([&] { return lumova.bar().has_value(); }));
}

INSTANTIATE_TEST_SUITE_P(Program, CopiedPictureTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "StartUpBarOpen"
                                                                        : "StartUpBarClosed") +
                                    (std::get<1>(info.param) ? "TwoSecondsBefore" : "RightBefore");
                         });

// The item's menu as the tray host reads it: (id, label) of each entry, "-" for a separator.
std::vector<std::pair<int, std::string>> menu_layout(GDBusConnection* bus, const std::string& name,
                                                     const std::string& menu_path) {
    std::vector<std::pair<int, std::string>> out;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* item = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(item, 0, "i", &id);
        props = g_variant_get_child_value(item, 1);
        const char* label = nullptr;
        const char* type = nullptr;
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        out.emplace_back(id, type && std::string(type) == "separator" ? "-" : label ? label : "");
        g_variant_unref(props);
        g_variant_unref(item);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

TEST(Program, TheTrayRegistersListsItsItemsAndQuitsWithZero) {
    Instance lumova;
    lumova.env["LANGUAGE"] = "en";
    Command watcher;
    watcher.argv = {LUMOVA_SNI_WATCHER};
    watcher.env = lumova.env;
    watcher.stdout_mode = Stdio::Pipe;
    watcher.stdin_mode = Stdio::Pipe;
    watcher.kill_with_parent = true;
    auto w = lumova::util::spawn_process(watcher);
    ASSERT_TRUE(w) << w.error();
    Server host;
    host.child = std::move(*w);
    ASSERT_EQ(first_line(host.child->stdout_fd()), "ready");

    lumova.start();
    const std::string line = first_line(host.child->stdout_fd());
    ASSERT_TRUE(line.starts_with("item ")) << line;
    const auto space = line.find(' ', 5);
    const std::string name = line.substr(5, space - 5);
    const std::string path = line.substr(space + 1);

    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        lumova.env["DBUS_SESSION_BUS_ADDRESS"].c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* menu = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(menu, nullptr);
    GVariant* value = nullptr;
    g_variant_get(menu, "(v)", &value);
    const std::string menu_path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(menu);

    std::vector<std::pair<int, std::string>> layout;
    const std::vector<std::string> want = {"Open lumova", "Launch at login", "-", "Quit lumova"};
    EXPECT_TRUE(lumova.wait_for([&] {
        layout = menu_layout(bus, name, menu_path);
        std::vector<std::string> labels;
        for (const auto& [id, label] : layout) labels.push_back(label);
        return labels == want;
    })) << (layout.empty() ? "no layout" : layout.back().second);
    ASSERT_EQ(layout.size(), 4u);

    GVariant* done = g_dbus_connection_call_sync(
        bus, name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", layout[3].first, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (done) g_variant_unref(done);
    auto status = lumova.program.child->wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    lumova.program.child.reset();
    g_object_unref(bus);
}

// Stored records far past what the program writes, made here: each start stays up, keeps the
// file aside and uses defaults; the start after it is clean.
TEST(Program, AStoreTooDeepOrTooLongIsKeptAsideAndTheNextStartIsClean) {
    const auto deep_arrays = [](const char* key, std::size_t levels) {
        return std::string("{\"") + key + "\": " + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    std::string deep_objects = R"({"settings": )";
    for (int i = 0; i < 1'000'000; ++i) deep_objects += R"({"a":)";
    deep_objects += "1" + std::string(1'000'001, '}');
    const std::string long_record =
        R"({"settings": {"onboarded": true, "autostartInitialized": true}, "inconnu": ")" +
        std::string(17u << 20, 'x') + "\"}";
    struct Case {
        const char* name;
        const char* file;
        std::string text;
    } cases[] = {
        {"settings, arrays 100,000 deep", "settings.json", deep_arrays("settings", 100'000)},
        {"settings, objects 1,000,000 deep", "settings.json", deep_objects},
        {"settings, 17 MiB", "settings.json", long_record},
        {"context, a sheet 100,000 deep", "context.json", deep_arrays("sheet", 100'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instance lumova;
        lumova.onboard();
        const fs::path data = lumova.home.root / "data/io.lumova.desktop";
        std::ofstream(data / c.file, std::ios::binary | std::ios::trunc) << c.text;
        const auto kept_aside = [&] {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(data))
                if (e.path().filename().string().starts_with(std::string(c.file) + ".unreadable-"))
                    found.push_back(e.path());
            return found;
        };
        const auto up = [&] { return lumova.program.child->try_wait() == std::nullopt; };
        lumova.start();
        EXPECT_TRUE(
            lumova.wait_for([&] { return !up() || (!kept_aside().empty() && lumova.bar()); }, 60s));
        ASSERT_TRUE(up()) << "the program ended";
        ASSERT_EQ(kept_aside().size(), 1u);
        std::ifstream kept(kept_aside().front(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text);

        lumova.program.child->kill(SIGTERM);
        ASSERT_TRUE(lumova.program.child->wait_for(std::chrono::seconds(20)));
        lumova.program.child.reset();
        lumova.start();
        EXPECT_TRUE(lumova.wait_for([&] { return !up() || lumova.bar(); }, 60s));
        EXPECT_TRUE(up()) << "the second start ended";
        EXPECT_EQ(kept_aside().size(), 1u);
    }
}

TEST(Program, UnreachableDisplayGivesTheLaunchErrorAndStatus101) {
    TempHome home;
    auto env = home.env(base_environment());
    env["DISPLAY"] = ":4093";
    auto out = run({}, env);
    EXPECT_EQ(out.status, 101);
    EXPECT_TRUE(out.err.starts_with("erreur au lancement de lumova: ")) << out.err;
    EXPECT_NE(out.err.find(":4093"), std::string::npos) << out.err;
    EXPECT_EQ(out.out, "");

    env.erase("DISPLAY");
    out = run({}, env);
    EXPECT_EQ(out.status, 101);
    EXPECT_TRUE(out.err.starts_with("erreur au lancement de lumova: ")) << out.err;
}

// With and without the accessibility bridge in the environment: the answer must not depend on it.
class ProbeTest : public ::testing::TestWithParam<bool> {};

TEST_P(ProbeTest, ProbeAnswersOneLineForAGoLineAndNothingWhenInputCloses) {
    Server x;
    TempHome home;
    auto env = home.env(base_environment());
    env.erase("NO_AT_BRIDGE");
    if (GetParam()) {
        env["NO_AT_BRIDGE"] = "1";
    }
    env["DISPLAY"] = start_x(x);
    ASSERT_NE(env["DISPLAY"], ":");
    auto xrandr = [&](std::vector<std::string> args) {
        Command c;
        c.argv = {"xrandr"};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = env;
        auto out = lumova::util::run_process(c, {}, std::chrono::seconds(20));
        EXPECT_TRUE(out && out->status == 0) << (out ? out->err : out.error());
        return out ? out->out : std::string();
    };

    auto closed = run({"--probe-screen"}, env, "");
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.out, "");

    auto plain = run({"--probe-screen"}, env, "go\n");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "0 0 1920 1080\n") << plain.err;

    // The option in any position; a go line without its newline still counts.
    auto later = run({"--correct", "--probe-screen"}, env, "go");
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, "0 0 1920 1080\n") << later.err;

    // Two monitors side by side: the one under the origin answers.
    xrandr({"--setmonitor", "GAUCHE", "960/254x1080/286+0+0", "screen"});
    xrandr({"--setmonitor", "DROITE", "960/254x1080/286+960+0", "none"});
    ASSERT_TRUE(xrandr({"--listmonitors"}).starts_with("Monitors: 2"));
    auto halves = run({"--probe-screen"}, env, "go\n");
    EXPECT_EQ(halves.out, "0 0 960 1080\n") << halves.err;
    xrandr({"--delmonitor", "GAUCHE"});
    xrandr({"--delmonitor", "DROITE"});

    // A monitor reaching left of the origin: its x is printed with its sign.
    xrandr({"--setmonitor", "ECRAN", "1920/508x1080/286+-960+0", "screen"});
    xrandr({"--setmonitor", "DROITE", "960/254x1080/286+960+0", "none"});
    ASSERT_TRUE(xrandr({"--listmonitors"}).starts_with("Monitors: 2"));
    auto left = run({"--probe-screen"}, env, "go\n");
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.out, "-960 0 1920 1080\n") << left.err;
}

INSTANTIATE_TEST_SUITE_P(Program, ProbeTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "NoAtBridgeSet" : "NoAtBridgeUnset";
});

}  // namespace
