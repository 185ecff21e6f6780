// The real program as a process: second launch, launch failure and the screen probe.
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumova::util::Child;
using lumova::util::Command;
using lumova::util::Environment;
using lumova::util::Stdio;

namespace {

// Reads from `fd` until `needle` appears or `limit` passes; returns everything read.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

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
    ~TempHome() { fs::remove_all(root); }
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

// A server run for one test and stopped with it.
struct Server {
    std::optional<Child> child;
    ~Server() {
        if (child) {
            child->kill(SIGTERM);
            if (!child->wait_for(std::chrono::seconds(5))) {
                child->kill(SIGKILL);
                child->wait();
            }
        }
    }
};

// Starts a helper server owned by this test and returns the first line it prints (its address).
std::string start_server(Server& server, std::vector<std::string> argv) {
    Command c;
    c.argv = std::move(argv);
    c.stdout_mode = Stdio::Pipe;
    c.kill_with_parent = true;
    auto child = lumova::util::spawn_process(c);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) {
        return {};
    }
    std::string line = first_line(child->stdout_fd());
    server.child = std::move(*child);
    return line;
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

TEST(Program, SecondLaunchHandsItsArgumentsOverAndEndsWithZero) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display) << "needs an X server (scripts/test-session)";
    TempHome home;
    Server bus;
    auto env = home.env(base_environment());
    env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(bus);

    Command first;
    first.argv = {LUMOVA_PROGRAM};
    first.env = env;
    first.stderr_mode = Stdio::Pipe;
    first.kill_with_parent = true;
    first.new_process_group = true;
    auto running = lumova::util::spawn_process(first);
    ASSERT_TRUE(running) << running.error();
    Server first_instance;
    first_instance.child = std::move(*running);
    int first_err = first_instance.child->stderr_fd();
    std::string log = read_until(first_err, "démarré", std::chrono::seconds(30));
    ASSERT_NE(log.find("lumova: démarré, version 0.4.4"), std::string::npos) << log;

    auto second = run({"--correct", "un argument"}, env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(second.timed_out);
    // The later launch set nothing up.
    EXPECT_EQ(second.err.find("démarré"), std::string::npos) << second.err;

    log += read_until(first_err, "un argument\n", std::chrono::seconds(20));
    EXPECT_NE(log.find(std::string("lumova: second lancement reçu : ") + LUMOVA_PROGRAM +
                       " --correct un argument\n"),
              std::string::npos)
        << log;
    // The first instance still runs.
    EXPECT_EQ(first_instance.child->try_wait(), std::nullopt);
    ::kill(-first_instance.child->pid(), SIGTERM);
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
