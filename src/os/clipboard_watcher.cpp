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

using Clock = std::chrono::steady_clock;

// Without a change count only: a picture is read at most every picture_cache_life by all callers
// together. The lock is never held across a read, so no caller waits for another's.
struct PictureCache {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
    std::uint64_t fingerprint = 0;
};

PictureCache& picture_cache() {
    static PictureCache cache;
    return cache;
}

// The fingerprint taken since the clipboard's owner last changed: the content is read again
// only after a change, never at every sample. An owner setting the selection again and again
// moves the count at every sample: its content is then read at most every owner_reread_pace,
// and at the first sample once the count stands still.
struct Settled {
    std::mutex mutex;
    std::optional<std::uint64_t> changes;  // the count the fingerprint was read at
    std::uint64_t fingerprint = 0;
    std::optional<std::uint64_t> owner;  // who had set the selection then
    std::optional<Clock::time_point> read_at;
    std::optional<std::uint64_t> sampled;  // the count at the watcher's previous sample
    bool moving = false;                   // it had moved at that sample too
};

Settled& settled() {
    static Settled s;
    return s;
}

std::uint64_t read_picture_fingerprint(const shell::App& app) {
    auto png = read_clipboard_png_bytes(app);
    return png ? fingerprint_png(*png) : 0;
}

std::uint64_t read_fingerprint(const shell::App& app, bool counted) {
    if (auto text = app.read_clipboard_text()) {
        // fingerprint_text's input, made in place: a large text is not copied once more.
        text->push_back(static_cast<char>(0xFF));
        return util::siphash13(*text);
    }
    if (shell::clipboard_owner_hung()) return 0;  // its picture would not come either
    if (counted) return read_picture_fingerprint(app);
    auto& cache = picture_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.at && Clock::now() - *cache.at < picture_cache_life) return cache.fingerprint;
    }
    const std::uint64_t fingerprint = read_picture_fingerprint(app);
    std::lock_guard lock(cache.mutex);
    cache.at = Clock::now();
    cache.fingerprint = fingerprint;
    return fingerprint;
}

enum class Pace { AtOnce, Watcher };

constexpr std::chrono::milliseconds settle_look{50};

std::uint64_t fingerprint_clipboard(const shell::App& app, Pace pace) {
    if (!app.state<const ClipboardWatch>()) return 0;
    // Counted before the read: a change during it moves the count past the one stored.
    const auto changes = shell::clipboard_change_count();
    if (!changes) return read_fingerprint(app, false);
    const auto owner = shell::clipboard_owner_id();
    const auto now = Clock::now();
    bool defer = false;
    {
        auto& s = settled();
        std::lock_guard lock(s.mutex);
        bool kept_moving = false;
        if (pace == Pace::Watcher) {
            const bool moved = s.sampled != changes;
            kept_moving = moved && s.moving;
            s.moving = moved;
            s.sampled = changes;
        }
        if (s.changes == changes) return s.fingerprint;
        defer = kept_moving && owner && s.owner == owner && s.read_at &&
                now - *s.read_at < owner_reread_pace;
    }
    if (defer) {
        // Still moving a moment later, the owner keeps setting it; standing still, it has
        // settled and is read at this sample.
        std::this_thread::sleep_for(settle_look);
        const auto again = shell::clipboard_change_count();
        if (again != changes) {
            auto& s = settled();
            std::lock_guard lock(s.mutex);
            s.sampled = again;
            return s.fingerprint;
        }
    }
    const std::uint64_t fingerprint = read_fingerprint(app, true);
    auto& s = settled();
    std::lock_guard lock(s.mutex);
    s.changes = changes;
    s.fingerprint = fingerprint;
    s.owner = owner;
    s.read_at = now;
    return fingerprint;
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
    auto& s = settled();
    std::lock_guard lock(s.mutex);
    s.changes.reset();
    s.fingerprint = 0;
    s.owner.reset();
    s.read_at.reset();
    s.sampled.reset();
    s.moving = false;
}

std::uint64_t hash_clipboard(const shell::App& app) {
    return fingerprint_clipboard(app, Pace::AtOnce);
}

void sample_clipboard_now(const shell::App& app) {
    const auto fingerprint = hash_clipboard(app);
    ClipboardStateLock state;
    if (!state->fingerprint) {
        // Not even the start's fingerprint yet: what the clipboard held then is no copy.
        state->fingerprint = fingerprint;
        state->changed_at.reset();
    } else if (*state->fingerprint != fingerprint) {
        state->fingerprint = fingerprint;
        state->changed_at = Clock::now();
    }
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
        const auto fingerprint = fingerprint_clipboard(app, Pace::Watcher);
        ClipboardStateLock state;
        if (!state->fingerprint || *state->fingerprint != fingerprint) {
            state->fingerprint = fingerprint;
            state->changed_at = Clock::now();
        }
    }
}

}  // namespace lumova::os
