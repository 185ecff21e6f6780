/*
 * Holds the process-wide flags and the one clipboard state, which other files reach through a
 * ClipboardStateLock.
 */
#include "os/state.hpp"

namespace lumova::os {

namespace {
std::mutex clipboard_mutex;
ClipboardState clipboard;
}  // namespace

std::atomic<bool>& exiting() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& watcher_running() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& watcher_paused() {
    static std::atomic<bool> flag{false};
    return flag;
}

// The mutex is held for the object's whole life and is not recursive, so a thread must not create
// a second one meanwhile.
ClipboardStateLock::ClipboardStateLock() : lock_(clipboard_mutex), state_(&clipboard) {}

void keep_start_fingerprint(std::uint64_t fingerprint) {
    ClipboardStateLock state;
    if (state->fingerprint) return;
    state->fingerprint = fingerprint;
    state->changed_at.reset();
}

}  // namespace lumova::os
