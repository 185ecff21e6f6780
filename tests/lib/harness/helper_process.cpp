/*
 * start_helper spawns the process with its output piped, lets read_until collect the first line,
 * then moves the child into the HelperProcess, whose destructor stops it. Both waiting functions
 * measure against a steady-clock deadline fixed on entry.
 */
#include "lib/harness/helper_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace lumova::test {

HelperProcess::~HelperProcess() {
    if (!child) return;
    child->kill(SIGTERM);
    if (!child->wait_for(std::chrono::seconds(5))) {
        child->kill(SIGKILL);
        child->wait();
    }
}

std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(needle) == std::string::npos) {
        // Recomputed each round, so output arriving in small pieces does not extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of output or a read error returns what came so far, possibly without `needle`.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::string start_helper(HelperProcess& helper, std::vector<std::string> argv,
                         const util::Environment* env) {
    util::Command c;
    c.argv = std::move(argv);
    if (env) c.env = *env;
    c.stdout_mode = util::Stdio::Pipe;
    c.kill_with_parent = true;
    auto child = util::spawn_process(c);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return {};
    const std::string text = read_until(child->stdout_fd(), "\n", std::chrono::seconds(20));
    helper.child = std::move(*child);
    // Without a newline, find gives npos and substr keeps everything: a helper that printed only
    // "12" yields "12".
    return text.substr(0, text.find('\n'));
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Checked before the clock, so a condition that already holds passes even with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace lumova::test
