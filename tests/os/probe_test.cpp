// The parent side of the screen probe: scripted children, and the real program under a headless
// Wayland compositor (weston, pixman renderer).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/screen_probe.hpp"
#include "util/process.hpp"

using namespace lumova;
namespace fs = std::filesystem;

namespace {

// Gives each test a scratch directory of its own and a process environment that looks like a
// Wayland session, then puts the caller's environment back, so that the tests don't depend on the
// desktop they are started from.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes running at the same time apart, and the counter does so for
        // tests within one process. script() draws from the same counter, so numbers are unique
        // but not consecutive: directory 1 may hold child2 and child3.
        dir_ = fs::temp_directory_path() /
               ("lumova-probe-" + std::to_string(getpid()) + "-" + std::to_string(++counter_));
        fs::create_directories(dir_);
        // The value is copied into a string before setenv, because the pointer from getenv may no
        // longer be valid once the variable is changed.
        if (const char* w = std::getenv("WAYLAND_DISPLAY")) old_wayland_ = w;
        ::setenv("WAYLAND_DISPLAY", "", 1);  // set, even empty, counts as a Wayland session
    }
    void TearDown() override {
        // An empty optional means the variable was unset at the start, which is not the same as
        // set but empty, so it has to be removed again.
        if (old_wayland_) {
            ::setenv("WAYLAND_DISPLAY", old_wayland_->c_str(), 1);
        } else {
            ::unsetenv("WAYLAND_DISPLAY");
        }
        // The overload with an error code is used so that a failed cleanup cannot throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path script(const std::string& body) {
        auto p = dir_ / ("child" + std::to_string(++counter_));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. Linux refuses to execute a file that is still open for writing.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // waitpid fails with ECHILD only when the pid is no longer a child of this process, so
    // somebody has already waited for it. A running child gives 0 and a zombie gives its pid, and
    // both count as not reaped.
    static bool reaped(pid_t pid) {
        return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    fs::path dir_;
    std::optional<std::string> old_wayland_;
    static inline int counter_ = 0;
};

}  // namespace

TEST_F(ProbeTest, ScriptedChildren) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<os::ScreenRect> expected;
    };
    // The three failing bodies follow two that succeed, so they also show that a failed probe
    // clears the rectangle before it. The last one prints four good numbers, but the byte 0xff
    // never occurs in UTF-8 and spoils the whole answer.
    const Case cases[] = {
        {"answer after the go line, on the Wayland backend",
         R"([ "$1" = --probe-screen ] && [ "$GDK_BACKEND" = wayland ] || exit 3
read line; echo "0 0 1920 1080")",
         os::ScreenRect{0, 0, 1920, 1080}},
        {"a word after the numbers", R"(read line; echo "-1920 0 1920 1080 fin")",
         os::ScreenRect{-1920, 0, 1920, 1080}},
        {"three numbers", "read line; echo 1 2 3", std::nullopt},
        {"silent exit", "exit 0", std::nullopt},
        {"not UTF-8", R"(read line; printf '1 2 3 4 \377')", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = os::probe_display_backend(script(c.body));
        ASSERT_TRUE(child);
        // The pid is noted before the child is moved into read_screen_probe, as it is needed
        // afterwards for the check on reaping.
        pid_t pid = child->pid();
        os::read_screen_probe(std::move(*child));
        EXPECT_EQ(os::screen_probe_rect(), c.expected);
        EXPECT_TRUE(reaped(pid));
    }
}

TEST_F(ProbeTest, AChildIgnoringTheLineIsKilledAndLeavesNoZombie) {
    auto first = os::probe_display_backend(script(R"(read line; echo 1 2 3 4)"));
    ASSERT_TRUE(first);
    os::read_screen_probe(std::move(*first));
    ASSERT_TRUE(os::screen_probe_rect());
    // exec replaces the shell, so the pid that gets killed is that of sleep itself and no
    // grandchild is left running.
    auto child = os::probe_display_backend(script("exec sleep 30"));
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    os::read_screen_probe(std::move(*child));
    EXPECT_FALSE(os::screen_probe_rect());  // a stale rectangle is never kept
    EXPECT_TRUE(reaped(pid));
}

TEST_F(ProbeTest, OutsideWaylandNoChildAndTheRectangleStays) {
    auto child = os::probe_display_backend(script(R"(read line; echo 5 6 7 8)"));
    ASSERT_TRUE(child);
    os::read_screen_probe(std::move(*child));
    ::unsetenv("WAYLAND_DISPLAY");
    // Nothing is started here, so the 5 6 7 8 of the probe before must survive, unlike after a
    // probe that ran and failed.
    EXPECT_FALSE(os::probe_display_backend(script("echo 1 1 1 1")));
    EXPECT_EQ(os::screen_probe_rect(), (os::ScreenRect{5, 6, 7, 8}));
    ::setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_FALSE(os::probe_display_backend(dir_ / "missing"));
}

#ifdef LUMOVA_PROGRAM
// The real program's child side under weston's headless backend with a 1600×900 output.
TEST_F(ProbeTest, TheRealProgramUnderWestonAtScalesOneAndTwo) {
    auto weston = util::find_in_path("weston");
    if (!weston) GTEST_SKIP() << "weston is not installed (scripts/install-deps)";
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        auto runtime = dir_ / ("run" + std::to_string(scale));
        fs::create_directories(runtime);
        // The XDG rules ask for a runtime directory that its owner alone can access.
        fs::permissions(runtime, fs::perms::owner_all);
        std::string socket =
            "lumova-probe-" + std::to_string(getpid()) + "-" + std::to_string(scale);
        util::Command w;
        w.argv = {weston->string(),     "--backend=headless-backend.so",
                  "--use-pixman",       "--width=1600",
                  "--height=900",       "--scale=" + std::to_string(scale),
                  "--socket=" + socket, "--idle-time=0",
                  "--no-config"};
        auto env = util::current_environment();
        env["XDG_RUNTIME_DIR"] = runtime.string();
        w.env = env;
        w.kill_with_parent = true;
        auto compositor = util::spawn_process(w);
        ASSERT_TRUE(compositor);
        // Spawning returns before the compositor listens, so its socket file is polled for every
        // 20 ms, for 10 seconds at most.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(runtime / socket) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(fs::exists(runtime / socket));
        auto old_runtime =
            std::getenv("XDG_RUNTIME_DIR") ? std::string(std::getenv("XDG_RUNTIME_DIR")) : "";
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        // As in a summon: the child starts up while the capture runs, then it is released. A
        // loaded test machine may need more than the second after the release: up to 3 tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto child = os::probe_display_backend(LUMOVA_PROGRAM);
            ASSERT_TRUE(child);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            os::read_screen_probe(std::move(*child));
            if (os::screen_probe_rect()) break;
        }
        ::setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
        // The same size is expected at scale 1 and at scale 2: the rectangle must not grow with
        // the scale.
        EXPECT_EQ(os::screen_probe_rect(), (os::ScreenRect{0, 0, 1600, 900}));
        compositor->kill(SIGTERM);
        // Waiting after the signal collects the compositor before the next scale starts or
        // TearDown deletes its directory.
        compositor->wait();
    }
}
#endif
