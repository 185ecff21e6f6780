/*
 * Keeps one process-wide flag and one optional message. The flag is claimed by an atomic exchange,
 * so one of several simultaneous callers wins; the message has its own mutex and outlives the
 * reading until it is replaced or cleared.
 */
#include "context/reading_state.hpp"

#include <atomic>
#include <mutex>

namespace lumova::context {
namespace {

std::atomic<bool> reading{false};

std::mutex error_mutex;
std::optional<std::string>& last_error() {
    static std::optional<std::string> error;
    return error;
}

}  // namespace

bool context_reading() { return reading.load(); }

// The exchange returns the old value: false means the caller now holds the reading.
bool begin_context_reading() { return !reading.exchange(true); }

void end_context_reading() { reading.store(false); }

std::optional<std::string> context_error() {
    std::lock_guard lock(error_mutex);
    return last_error();
}

void set_context_error(std::string message) {
    std::lock_guard lock(error_mutex);
    last_error() = std::move(message);
}

void clear_context_error() {
    std::lock_guard lock(error_mutex);
    last_error().reset();
}

}  // namespace lumova::context
