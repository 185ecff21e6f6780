#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "os/clipboard_fingerprint.hpp"
#include "os/clipboard_picture.hpp"
#include "os/desktop.hpp"
#include "os/state.hpp"
#include "shell/clipboard_read.hpp"
#include "util/encoding.hpp"

namespace lumova::os {

namespace {

struct PictureCache {
    std::mutex mutex;  // held across a picture read: concurrent callers wait for that one read
    std::optional<std::chrono::steady_clock::time_point> at;
    std::uint64_t fingerprint = 0;
};

PictureCache& picture_cache() {
    static PictureCache cache;
    return cache;
}

// The fingerprint taken since the clipboard's owner last changed: the content is read again
// only after a change, never at every sample.
struct Settled {
    std::mutex mutex;
    std::optional<std::uint64_t> changes;
    std::uint64_t fingerprint = 0;
};

Settled& settled() {
    static Settled s;
    return s;
}

struct Reading {
    std::uint64_t fingerprint = 0;
    bool fresh = true;  // false: a picture's fingerprint kept from an earlier read
};

Reading read_fingerprint(const shell::App& app) {
    if (auto text = app.read_clipboard_text()) return {fingerprint_text(*text)};
    if (shell::clipboard_owner_hung()) return {0};  // its picture would not come either
    auto& cache = picture_cache();
    std::lock_guard lock(cache.mutex);
    auto now = std::chrono::steady_clock::now();
    if (cache.at && now - *cache.at < picture_cache_life) return {cache.fingerprint, false};
    std::uint64_t fingerprint = 0;
    if (auto picture = read_clipboard_picture(app)) fingerprint = fingerprint_picture(*picture);
    cache.at = std::chrono::steady_clock::now();
    cache.fingerprint = fingerprint;
    return {fingerprint};
}

}  // namespace

std::uint64_t fingerprint_text(std::string_view text) {
    std::string input;
    input.reserve(text.size() + 1);
    input.append(text);
    input.push_back(static_cast<char>(0xFF));
    return util::siphash13(input);
}

std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height, std::uint64_t rgba_size,
                                const std::function<char(std::uint64_t)>& rgba_byte) {
    std::string input;
    input.reserve(8 + 4096);
    for (auto v : {width, height}) {
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    for (std::uint64_t i = 0, n = 0; i < rgba_size && n < 4096; i += 97, ++n) {
        input.push_back(rgba_byte(i));
    }
    return util::siphash13(input);
}

std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
    return fingerprint_image(width, height, rgba.size(),
                             [rgba](std::uint64_t i) { return rgba[i]; });
}

void reset_picture_cache() {
    {
        std::lock_guard lock(picture_cache().mutex);
        picture_cache().at.reset();
        picture_cache().fingerprint = 0;
    }
    std::lock_guard lock(settled().mutex);
    settled().changes.reset();
}

std::uint64_t hash_clipboard(const shell::App& app) {
    if (!app.state<const ClipboardWatch>()) return 0;
    // Counted before the read: a change during it moves the count past the one stored.
    const auto changes = shell::clipboard_change_count();
    if (changes) {
        std::lock_guard lock(settled().mutex);
        if (settled().changes == changes) return settled().fingerprint;
    }
    const Reading reading = read_fingerprint(app);
    if (changes && reading.fresh) {
        std::lock_guard lock(settled().mutex);
        settled().changes = changes;
        settled().fingerprint = reading.fingerprint;
    }
    return reading.fingerprint;
}

namespace {
std::mutex& wake_mutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& wake_cv() {
    static std::condition_variable cv;
    return cv;
}
}  // namespace

void wake_clipboard_watcher() {
    { std::lock_guard lock(wake_mutex()); }
    wake_cv().notify_all();
}

void clipboard_watcher(const shell::App& app) {
    while (true) {
        {
            std::unique_lock lock(wake_mutex());
            wake_cv().wait_for(lock, watcher_period, [] { return exiting().load(); });
        }
        if (exiting().load()) {
            watcher_running().store(false);
            return;
        }
        if (watcher_paused().load()) continue;
        auto fingerprint = hash_clipboard(app);
        ClipboardStateLock state;
        if (!state->fingerprint || *state->fingerprint != fingerprint) {
            state->fingerprint = fingerprint;
            state->changed_at = std::chrono::steady_clock::now();
        }
    }
}

}  // namespace lumova::os
