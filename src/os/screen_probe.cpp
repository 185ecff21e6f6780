/*
 * Learns a screen rectangle by running the program again with --probe-screen on the Wayland
 * backend. probe_display_backend starts the child, read_screen_probe takes it over, collects its
 * answer and ends it, and screen_probe_rect returns the stored result under the same mutex.
 */
#include "os/screen_probe.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "util/text.hpp"

namespace lumova::os {

namespace {

std::mutex rect_mutex;
std::optional<ScreenRect> rect;

constexpr std::chrono::milliseconds probe_wait{1000};
constexpr std::chrono::milliseconds probe_poll{5};

// Sends one newline, closes the child's input and gives it about a second to exit before reading
// its output. Any failure gives nullopt; cleaning up the child is left to the caller.
std::optional<ScreenRect> run_probe(util::Child& child) {
    if (child.stdin_fd() < 0) return std::nullopt;
    ssize_t written = -1;
    do {
        written = ::write(child.stdin_fd(), "\n", 1);
    } while (written < 0 && errno == EINTR);
    child.close_stdin();
    if (written != 1) return std::nullopt;
    auto start = std::chrono::steady_clock::now();
    while (!child.try_wait()) {
        if (std::chrono::steady_clock::now() - start > probe_wait) return std::nullopt;
        std::this_thread::sleep_for(probe_poll);
    }
    if (child.stdout_fd() < 0) return std::nullopt;
    std::string out;
    char buf[512];
    while (true) {
        ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > 65536) return std::nullopt;
    }
    if (!util::is_valid_utf8(out)) return std::nullopt;
    return parse_probe_output(out);
}

}  // namespace

std::optional<util::Child> probe_display_backend(const std::filesystem::path& executable) {
    if (!std::getenv("WAYLAND_DISPLAY")) return std::nullopt;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(executable, ec);
    // read_symlink also fails on a regular file, so an existing path is then used as it is.
    if (ec) {
        if (!std::filesystem::exists(executable, ec)) return std::nullopt;
        exe = executable;
    }
    util::Command cmd;
    cmd.argv = {exe.string(), "--probe-screen"};
    auto env = util::current_environment();
    env["GDK_BACKEND"] = "wayland";
    cmd.env = std::move(env);
    cmd.stdin_mode = util::Stdio::Pipe;
    cmd.stdout_mode = util::Stdio::Pipe;
    cmd.stderr_mode = util::Stdio::Null;
    auto child = util::spawn_process(cmd);
    if (!child) return std::nullopt;
    return std::move(*child);
}

void read_screen_probe(util::Child child) {
    auto result = run_probe(child);
    {
        std::lock_guard lock(rect_mutex);
        // A failed probe stores nullopt, replacing any earlier rectangle.
        rect = result;
    }
    // After a timeout the child may still be running, and waiting without the kill could block.
    child.kill(SIGKILL);
    child.close_pipes();
    child.wait();
}

std::optional<ScreenRect> screen_probe_rect() {
    std::lock_guard lock(rect_mutex);
    return rect;
}

}  // namespace lumova::os
