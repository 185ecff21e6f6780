/*
 * Runs small real programs such as sh, cat and sleep and checks what comes back from them.
 * run_process covers a whole run with input and an optional time limit, while spawn_process hands
 * back a child that the test then polls, waits for or kills. Both can fail, so the tests look at
 * the result before they use the child, the output or the error text.
 */
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <thread>

namespace u = lumova::util;
using namespace std::chrono_literals;

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    // printf repeats its format for each remaining argument, so three arguments give three fields
    // closed by a bar. A shell would have replaced $(echo no) with "no" and ended the command at
    // the semicolon.
    auto r = u::run_process({.argv = {"printf", "%s|", "a b", "$(echo no)", ";rm -rf x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->out, "a b|$(echo no)|;rm -rf x|");
}

TEST(Process, InputOutputStatusAndEnvironment) {
    auto r = u::run_process({.argv = {"sh", "-c", "cat; echo \"$FOO\" >&2; exit 3"},
                             .env = u::Environment{{"FOO", "bar"}, {"PATH", "/usr/bin:/bin"}}},
                            "bonjour");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out, "bonjour");
    EXPECT_EQ(r->err, "bar\n");
    auto env = u::without(u::current_environment(), {"PATH"});
    EXPECT_FALSE(env.contains("PATH"));
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    // One mebibyte is more than a Linux pipe holds by default (64 KiB). cat writes while it still
    // has input to read, so a parent that sent everything before reading would block, with cat
    // blocked on its own full output.
    std::string big(1 << 20, 'x');
    auto r = u::run_process({.argv = {"cat"}}, big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, TimeoutKillsAndMissingProgramFails) {
    auto r = u::run_process({.argv = {"sleep", "30"}}, {}, 100ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    // A death by signal is folded into the status as 128 plus the signal number, here 137 for
    // SIGKILL.
    EXPECT_EQ(r->status, 128 + 9);
    auto missing = u::spawn_process({.argv = {"lumova-no-such-program"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("introuvable"), std::string::npos);
    auto bad_cwd = u::spawn_process({.argv = {"true"}, .cwd = "/no/such/dir"});
    EXPECT_FALSE(bad_cwd);
}

TEST(Process, ChildWaitAndKill) {
    auto child = u::spawn_process({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    // nullopt means still running; polling must not block for the 30 seconds.
    EXPECT_EQ(child->try_wait(), std::nullopt);
    child->kill(15);
    EXPECT_EQ(child->wait_for(5s), 128 + 15);
}

TEST(Process, ExitCodeOrSignal) {
    struct Case {
        const char* script;
        u::ExitStatus want;
        const char* text;
    } cases[] = {{"exit 0", {false, 0}, "code 0"},
                 {"exit 1", {false, 1}, "code 1"},
                 {"kill -9 $$", {true, 9}, "signal 9"},
                 {"kill -15 $$", {true, 15}, "signal 15"}};
    for (const auto& c : cases) {
        // $$ is the shell's own pid, so the last two scripts die by a signal instead of exiting.
        auto child = u::spawn_process({.argv = {"sh", "-c", c.script}});
        ASSERT_TRUE(child);
        auto st = child->wait_status();
        EXPECT_EQ(st, c.want) << c.script;
        EXPECT_EQ(st.describe(), c.text);
        // The kernel hands out an exit status once, so the child object has to remember it for a
        // later call.
        EXPECT_EQ(child->try_wait_status(), c.want);
    }
}

TEST(Process, AProgramGivenByPathCarriesExecsError) {
    auto missing = u::spawn_process({.argv = {"/no/such/lumova-program"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    char path[] = "/tmp/lumova-noexec-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(path, 0644);
    // Mode 0644 has no execute bit, which makes exec fail with EACCES (13), even for root.
    auto not_exec = u::spawn_process({.argv = {path}});
    ::unlink(path);
    ASSERT_FALSE(not_exec);
    EXPECT_EQ(not_exec.error(), "Permission denied (os error 13)");
    EXPECT_EQ(u::os_error_text(28), "No space left on device (os error 28)");
}

TEST(Process, OutputsToAnOpenDescriptor) {
    char path[] = "/tmp/lumova-fd-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Both streams share one open file and so one offset: the second line lands after the first
    // instead of over it.
    auto child = u::spawn_process({.argv = {"sh", "-c", "echo dehors; echo erreur >&2"},
                                   .stdout_mode = u::Stdio::Fd,
                                   .stderr_mode = u::Stdio::Fd,
                                   .stdout_fd = fd,
                                   .stderr_fd = fd});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), 0);
    ::close(fd);
    std::FILE* f = std::fopen(path, "r");
    char buf[64] = {0};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    ::unlink(path);
    EXPECT_EQ(std::string(buf, n), "dehors\nerreur\n");
}

TEST(Process, KilledWithUsChildrenOutliveTheirLaunchingThread) {
    std::optional<u::Child> child;
    // On Linux a parent-death signal fires when the thread that created the child ends, not the
    // whole process. Joining this thread before the checks shows that its end does not take the
    // child along.
    std::thread([&] {
        auto c = u::spawn_process({.argv = {"sleep", "30"}, .kill_with_parent = true});
        if (c) child = std::move(*c);
    }).join();
    ASSERT_TRUE(child);
    // Leaves time for a wrongly sent signal to take effect before the child is polled.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(child->try_wait(), std::nullopt);
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait_status(), (u::ExitStatus{true, 9}));
}

// The child starts with an empty mask, none of our handlers and SIGPIPE back to its default; what
// we ignore otherwise stays ignored, as across any exec. Read from the child's own status.
TEST(Process, AChildGetsAnEmptyMaskAndOnlyOurIgnoredSignals) {
    struct sigaction handled {
    }, ignored{}, old_usr1{}, old_usr2{};
    handled.sa_handler = +[](int) {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &handled, &old_usr1);
    ::sigaction(SIGUSR2, &ignored, &old_usr2);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t hup, before;
    sigemptyset(&hup);
    // SIGHUP is blocked in this thread, so an inherited mask would show up as a nonzero SigBlk.
    sigaddset(&hup, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &hup, &before);
    // A missing key gives all bits set, so the checks for zero fail instead of passing unnoticed.
    // The 2 skips the colon and the tab before the hexadecimal digits.
    auto mask_of = [](const std::string& status, const std::string& key) {
        const auto at = status.find(key + ":\t");
        return at == std::string::npos
                   ? ~0ULL
                   : std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
    };
    // Signal n is bit n - 1 in these masks: SIGPIPE, 13, is 0x1000.
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    for (const bool with_parent : {false, true}) {
        u::Command c{.argv = {"cat", "/proc/self/status"}, .kill_with_parent = with_parent};
        auto out = u::run_process(c, {}, 10s);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(mask_of(out->out, "SigBlk"), 0u) << with_parent;
        EXPECT_EQ(mask_of(out->out, "SigCgt"), 0u) << with_parent;
        const auto ign = mask_of(out->out, "SigIgn");
        EXPECT_TRUE(ign & bit(SIGUSR2)) << with_parent;
        EXPECT_FALSE(ign & bit(SIGPIPE)) << with_parent;
        EXPECT_FALSE(ign & bit(SIGUSR1)) << with_parent;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
}
