#pragma once
// What the tests of the whole program start beside it (a session bus, an X server, a keyring, a
// window manager), each stopped with the test, and the waits on what they print.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace lumova::test {

// A helper process owned by one test: asked to end with it, killed when it does not.
struct HelperProcess {
    std::optional<util::Child> child;
    HelperProcess() = default;
    HelperProcess(HelperProcess&&) = default;
    HelperProcess& operator=(HelperProcess&&) = default;
    ~HelperProcess();
};

// Starts `argv` (in `env` when given) into `helper` and returns the first line it prints (its
// address or display number), or nothing after 20 s.
std::string start_helper(HelperProcess& helper, std::vector<std::string> argv,
                         const util::Environment* env = nullptr);

// Reads from `fd` until `needle` appears or `limit` passes; returns everything read.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit);

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace lumova::test
