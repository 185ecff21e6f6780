// The real program's bar on a compositing screen (openbox and xcompmgr over a root of one
// colour): every start paints its first card, and wherever its page draws nothing the bar's
// window shows the desktop beneath, also after a card gives way to a shorter one. Run at scale 1
// and 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/portal/portal_bus.hpp"
#include "lib/harness/helper_process.hpp"
#include "lib/harness/x_windows.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
namespace util = lumova::util;
using namespace std::chrono_literals;

namespace {

constexpr unsigned long root_rgb = 0x3c8d5a;  // a green no card draws
constexpr const char* token = "jeton-de-peinture";

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return lumova::test::wait_until(done, limit);
}

using Child = lumova::test::HelperProcess;

// An X server with openbox and xcompmgr over a green root, a bus with the portal stand-in, a
// home of its own, and the program started on them.
struct Home {
    fs::path path;
    Home() {
        char tmpl[] = "/tmp/lumova-bar-paint-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // The program's web processes may still write their caches for a moment after it ended.
    ~Home() {
        std::error_code ec;
        for (int i = 0; i < 100 && (fs::remove_all(path, ec), ec); ++i)
            std::this_thread::sleep_for(50ms);
    }
};

struct Desktop {
    int scale;
    Home home_;  // destroyed last, once every process below has ended
    const fs::path& home = home_.path;
    Child x, wm, compositor, program;
    std::optional<lumova::test::RootColour> root;
    std::string display;
    util::Environment env;

    Desktop(int scale, const std::string& bus) : scale(scale) {
        util::Command server;
        // Room for the bar's window at scale 2 (1264 x 1184).
        server.argv = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
                       "2560x1600x24", "-nolisten",  "tcp", "-noreset"};
        server.stdout_mode = util::Stdio::Pipe;
        server.kill_with_parent = true;
        auto started = util::spawn_process(server);
        if (!started) return;
        std::string number;
        char c;
        while (::read(started->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        x.child = std::move(*started);
        if (number.empty()) return;
        display = ":" + number;
        env = util::without(util::current_environment(),
                            {"WAYLAND_DISPLAY", "GDK_BACKEND", "APPIMAGE", "LC_ALL", "LANG",
                             "LC_MESSAGES", "LUMOVA_API_TOKEN"});
        env["DISPLAY"] = display;
        env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        env["HOME"] = home.string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        env["XDG_DATA_HOME"] = (home / "data").string();
        env["XDG_CACHE_HOME"] = (home / "cache").string();
        env["LUMOVA_TELEMETRY"] = "0";
        env["LANGUAGE"] = "fr";
        env["GDK_SCALE"] = std::to_string(scale);
        root.emplace(display, root_rgb);
        wm.child = spawn({"openbox", "--sm-disable"});
        if (!wait_for([&] { return lumova::test::window_manager_running(display); }, 20s)) return;
        compositor.child = spawn({"xcompmgr"});
        (void)wait_for([&] { return lumova::test::compositor_running(display); }, 20s);
    }
    bool ready() const {
        return root && root->ok() && compositor.child && lumova::test::compositor_running(display);
    }
    std::optional<util::Child> spawn(std::vector<std::string> argv, bool input = false) const {
        util::Command c;
        c.argv = std::move(argv);
        c.env = env;
        if (input) c.stdin_mode = util::Stdio::Pipe;
        c.kill_with_parent = true;
        c.new_process_group = true;
        auto child = util::spawn_process(c);
        EXPECT_TRUE(child) << (child ? "" : child.error());
        if (!child) return std::nullopt;
        return std::move(*child);
    }
    void settings(const std::string& record) const {
        fs::create_directories(home / "data/io.lumova.desktop");
        std::ofstream(home / "data/io.lumova.desktop/settings.json") << record;
    }
    void start() { program.child = spawn({LUMOVA_PROGRAM}); }
    void run(std::vector<std::string> args) const {
        util::Command c;
        c.argv = {LUMOVA_PROGRAM};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = env;
        auto out = util::run_process(c, {}, 30s);
        EXPECT_TRUE(out && out->status == 0) << (out ? out->err : out.error());
    }
    void xdotool(std::vector<std::string> args) const {
        util::Command c;
        c.argv = {"xdotool"};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.env = env;
        auto out = util::run_process(c, {}, 30s);
        EXPECT_TRUE(out && out->status == 0) << (out ? out->err : out.error());
    }
    bool bar_focused() const {
        const auto w = bar();
        return w && lumova::test::has_focus(display, *w);
    }
    std::optional<unsigned long> bar() const {
        for (const auto& w : lumova::test::viewable_windows(display))
            if (w.name == "lumova" && w.width <= 632 * scale) return w.id;
        return std::nullopt;
    }
    // The bar's pixels outside its card and the card's shadow.
    std::optional<lumova::test::StrayPixels> strays() const {
        const auto w = bar();
        if (!w) return std::nullopt;
        return lumova::test::stray_pixels(display, *w, root_rgb, 24 * scale);
    }
};

// Waits for a painted card of another height than `before` (and one `wanted`), whose height has
// held for a moment (the core shapes the window for the mode's card before the page reports its
// own), and for the bar's window to show nothing but the desktop around it. Returns the card's
// height (0: none).
int expect_clean_after_change(const Desktop& d, int before, const std::string& what,
                              const std::function<bool(int)>& wanted = {}) {
    std::optional<lumova::test::StrayPixels> s;
    int height = 0;
    auto since = std::chrono::steady_clock::now();
    const bool settled = wait_for([&] {
        s = d.strays();
        if (!s || s->card_height == before || s->card_drawn < 0.5) return false;
        if (wanted && !wanted(s->card_height)) return false;
        if (s->card_height != height) {
            height = s->card_height;
            since = std::chrono::steady_clock::now();
        }
        return s->count == 0 && std::chrono::steady_clock::now() - since > 400ms;
    });
    if (!s || height == 0) {
        ADD_FAILURE() << what << ": the card never changed from " << before / d.scale << " px";
        return 0;
    }
    EXPECT_TRUE(settled) << what << " (card " << height / d.scale << " px after "
                         << before / d.scale << "): " << s->count << " of " << s->seen
                         << " pixels around the card are not the desktop's, the first at "
                         << s->first_x << "," << s->first_y << " #" << std::hex << s->first_rgb;
    std::printf("%s: card %d px high (scale %d)\n", what.c_str(), height / d.scale, d.scale);
    return height;
}

class BarPaint : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        for (const char* p : {"Xvfb", "openbox", "xcompmgr", "xdotool", "xclip"})
            if (!util::find_in_path(p))
                GTEST_SKIP() << p << " is not installed (scripts/install-deps)";
    }
};

// The welcome's steps as a new user signs in: the e-mail, the code (from the clipboard), the
// shortcuts, the job.
TEST_P(BarPaint, TheWelcomesStepsLeaveNothingOfTheStepBefore) {
    lumova::fakes::FakeCloud cloud;
    lumova::test::PortalBus portal;
    ASSERT_TRUE(portal.ok());
    Desktop d(GetParam(), portal.address());
    ASSERT_TRUE(d.ready()) << "no compositing desktop";
    d.env["LUMOVA_API_URL"] = cloud.url() + "/v1";
    d.start();
    // The page's card, not the welcome mode's 170 px the core shapes the window for first.
    std::vector<int> heights{expect_clean_after_change(d, 0, "the e-mail step",
                                                       [&](int h) { return h != 170 * d.scale; })};
    ASSERT_GT(heights.back(), 0);
    ASSERT_TRUE(wait_for([&] { return d.bar_focused(); }));
    d.xdotool({"type", "--delay", "30", "marie@example.org"});
    d.xdotool({"key", "Return"});
    // The code step's card can be as high as the e-mail's, so nothing seen tells when it is up:
    // the code comes through the clipboard, which only that step watches.
    ASSERT_TRUE(wait_for([&] { return cloud.count("/v1/auth/code") == 1; }));
    Child copy;  // serves the clipboard until the test ends, before the X server goes
    copy.child = d.spawn({"xclip", "-i", "-quiet", "-selection", "clipboard"}, true);
    ASSERT_TRUE(copy.child);
    const std::string mail = "Ton code lumova : 482 913";
    ASSERT_EQ(::write(copy.child->stdin_fd(), mail.data(), mail.size()),
              static_cast<ssize_t>(mail.size()));
    copy.child->close_stdin();
    ASSERT_TRUE(wait_for([&] { return cloud.count("/v1/auth/verify") == 1; }));
    heights.push_back(expect_clean_after_change(d, heights.back(), "the shortcuts step"));
    ASSERT_GT(heights.back(), 0);
    d.xdotool({"key", "Return"});
    heights.push_back(expect_clean_after_change(d, heights.back(), "the job step"));
    ASSERT_GT(heights.back(), 0);
    // The walk went from a taller card to a shorter one at least once.
    EXPECT_TRUE(std::adjacent_find(heights.begin(), heights.end(), std::greater<>()) !=
                heights.end())
        << heights[0] << " " << heights[1] << " " << heights[2];
}

// A summon's skill list, then the cloud's refusal of the chosen skill: the error's card is far
// shorter than the list.
TEST_P(BarPaint, AnErrorAfterTheSkillListLeavesNothingOfTheList) {
    lumova::fakes::FakeCloud cloud;
    cloud.set("chat.status", "500");
    lumova::test::PortalBus portal(
        nlohmann::json{{"copy", {{"text", "Je vous remerci pour vote retour."}}}});
    ASSERT_TRUE(portal.ok());
    Desktop d(GetParam(), portal.address());
    ASSERT_TRUE(d.ready()) << "no compositing desktop";
    d.env["LUMOVA_API_URL"] = cloud.url() + "/v1";
    d.env["LUMOVA_API_TOKEN"] = token;
    d.settings(
        R"({"settings":{"onboarded":true,"autostartInitialized":true,"engineMode":"remote"}})");
    d.start();
    const int empty =
        expect_clean_after_change(d, 0, "the empty bar", [&](int h) { return h != 82 * d.scale; });
    ASSERT_GT(empty, 0);
    d.run({"--correct"});
    const int list =
        expect_clean_after_change(d, empty, "the skill list", [&](int h) { return h > empty; });
    ASSERT_GT(list, empty);
    ASSERT_TRUE(wait_for([&] { return d.bar_focused(); }));
    d.xdotool({"key", "1"});
    const int error =
        expect_clean_after_change(d, list, "the error", [&](int h) { return h < list; });
    EXPECT_GT(error, 0);
    EXPECT_LT(error, list);
    EXPECT_EQ(cloud.count("/v1/chat/completions"), 1u);
}

// Starts one after another, fresh and onboarded in turn (LUMOVA_PAINT_STARTS of each, 2 by
// default): each paints its first card, the welcome's or the empty bar, with nothing around it.
// A start whose card waited for the composited painting's set-up, or that turned to it over an
// empty frame, was seen only in some starts.
TEST_P(BarPaint, EveryStartPaintsItsFirstCardWithNothingAround) {
    const char* asked = std::getenv("LUMOVA_PAINT_STARTS");
    const int starts = asked ? std::max(1, std::atoi(asked)) : 2;
    int missed = 0;
    for (int i = 0; i < 2 * starts; ++i) {
        const bool onboarded = i % 2 == 1;
        SCOPED_TRACE(testing::Message()
                     << (onboarded ? "onboarded" : "fresh") << " start " << i / 2 + 1);
        lumova::test::PortalBus portal;
        ASSERT_TRUE(portal.ok());
        Desktop d(GetParam(), portal.address());
        ASSERT_TRUE(d.ready()) << "no compositing desktop";
        if (onboarded)
            d.settings(
                R"({"settings":{"onboarded":true,"autostartInitialized":true,"engineMode":"remote"}})");
        d.start();
        // The page's card, not the one the core shapes the window for first.
        const int mode_height = (onboarded ? 82 : 170) * d.scale;
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failures_before = result->total_part_count();
        expect_clean_after_change(d, 0, onboarded ? "the empty bar" : "the e-mail step",
                                  [&](int h) { return h != mode_height; });
        if (result->total_part_count() != failures_before) ++missed;
    }
    std::printf("%d of %d starts missed their first card (scale %d)\n", missed, 2 * starts,
                GetParam());
}

INSTANTIATE_TEST_SUITE_P(Program, BarPaint, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
