#pragma once
// A PulseAudio server of the test's own, so that a test can kill or freeze it without touching
// the session's: a null sink, and a pipe source "lumova_pipe" (the default source) that the
// fixture feeds at real time with 480-sample blocks, the given samples first, then zeros (a pipe
// source without a writer delivers nothing). PULSE_SERVER points at it while it lives.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/process.hpp"

namespace lumova::fakes {

class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // pactl against this server; its standard output.
    std::string pactl(const std::vector<std::string>& args) const;
    // One command of the server's own command language (e.g. "kill-source-output 0"); its
    // answer.
    std::string cli(const std::string& command) const;
    // Queues samples for the pipe source, played after what is queued already.
    void feed(const std::vector<float>& samples);
    // Samples queued and not yet written.
    std::size_t pending() const;
    // Signals for the server: SIGKILL, SIGSTOP, SIGCONT.
    void signal(int sig);

    static constexpr const char* pipe_source = "lumova_pipe";

private:
    void writer();

    std::filesystem::path dir_;
    std::optional<std::string> saved_server_;
    std::optional<util::Child> child_;
    bool ready_ = false;
    std::atomic<bool> quit_{false};
    mutable std::mutex mutex_;
    std::vector<float> queue_;
    std::size_t queue_at_ = 0;
    std::thread writer_;
};

}  // namespace lumova::fakes
