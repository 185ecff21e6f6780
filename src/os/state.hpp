#pragma once
// Process-wide values of the desktop integration that several threads share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace lumova::os {

// Set when the application is asked to exit.
std::atomic<bool>& exiting();
// Set by the set-up step before the clipboard watcher starts; the watcher clears it at its end.
std::atomic<bool>& watcher_running();
// Set while a summon or an insertion owns the clipboard.
std::atomic<bool>& watcher_paused();

struct ClipboardState {
    std::optional<std::uint64_t> fingerprint;
    std::optional<std::chrono::steady_clock::time_point> changed_at;
};

// The clipboard fingerprint and its last change, under its own mutex.
class ClipboardStateLock {
public:
    ClipboardStateLock();
    ClipboardState* operator->() { return state_; }
    ClipboardState& operator*() { return *state_; }

private:
    std::unique_lock<std::mutex> lock_;
    ClipboardState* state_;
};

// The fingerprint of what the clipboard held at start, taken on the watcher's thread before its
// first sample: kept as known (no change) unless a summon or an insertion set a newer one
// meanwhile.
void keep_start_fingerprint(std::uint64_t fingerprint);

}  // namespace lumova::os
