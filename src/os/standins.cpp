// Until the portal work lands: a watcher that only honours the exit, an empty fingerprint and
// shortcuts that are not bound.
#include <chrono>
#include <thread>

#include "os/desktop.hpp"
#include "os/state.hpp"

namespace lumova::os {

namespace {
constexpr auto clipboard_poll_interval = std::chrono::milliseconds(500);
}

void clipboard_watcher() {
    for (;;) {
        if (exiting().load()) {
            watcher_running() = false;
            return;
        }
        std::this_thread::sleep_for(clipboard_poll_interval);
    }
}

std::uint64_t hash_clipboard() { return 0; }

std::expected<void, std::string> start_global_shortcuts(shell::App&, const std::string&,
                                                        const std::string&) {
    return {};
}

}  // namespace lumova::os
