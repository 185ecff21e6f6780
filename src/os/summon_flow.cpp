/*
 * Carries out a summon from the shortcut to the filled bar. Each trigger takes a number, and a
 * quick second one opens the main window instead. Otherwise the selection is captured while the
 * watcher is paused, with the screen probe and perhaps an early picture read running alongside.
 * The result, or a recent copy when nothing was captured, becomes the inputs; then the hooks run,
 * the popup is shown and the payload is sent. A run overtaken by a newer trigger stops before it
 * touches the bar.
 */
#include "os/summon_flow.hpp"

#include <fmt/format.h>

#include <expected>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "connectivity/connectivity.hpp"
#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "media/picture.hpp"
#include "os/bar_hooks.hpp"
#include "os/clipboard_picture.hpp"
#include "os/desktop.hpp"
#include "os/popup.hpp"
#include "os/screen_probe.hpp"
#include "os/state.hpp"
#include "os/summon.hpp"
#include "settings/settings.hpp"
#include "shell/clipboard_read.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"

namespace lumova::os {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto repeat_window = 600ms;
constexpr auto recent_copy = 120s;

// The sequence number tells a run whether it is still the newest, and started_at is what the next
// trigger is measured against. A repeat clears started_at, so triggers at 0, 400 and 700 ms give a
// summon, a repeat and a fresh summon.
struct LastSummon {
    std::mutex mutex;
    std::uint64_t sequence = 0;
    std::optional<Clock::time_point> started_at;
};
LastSummon& last_summon() {
    static LastSummon s;
    return s;
}

std::mutex seams_mutex;
SummonSeams seams;

// Returns a copy, so a run keeps the same seams throughout and calls them without holding the
// mutex.
SummonSeams current_seams() {
    std::lock_guard lock(seams_mutex);
    return seams;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "é" is C3 A9, of which
// C3 counts and A9 does not, giving 1.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A recently copied picture read, shrunk to the model's size and made its JPEG while the capture
// waits for its copy, so that the bar does not wait for it afterwards. Taken only when the
// clipboard's owner did not change since it was started.
class EarlyPicture {
public:
    EarlyPicture() = default;
    EarlyPicture(std::uint64_t changes, std::future<std::optional<documents::CapturedFile>> file)
        : changes_(changes), file_(std::move(file)) {}
    // What it read (none when the clipboard held no usable picture); nothing when it was not
    // started or the clipboard changed since.
    std::optional<std::optional<documents::CapturedFile>> take() {
        // The outer optional says whether the early read can be used, the inner one whether it
        // found a picture. A future can be read once, so a second take gives nothing.
        if (!file_.valid()) return std::nullopt;
        auto file = file_.get();
        // Compared after get() has waited for the read to end, so a change during the read is
        // caught as well.
        if (shell::clipboard_change_count() != changes_) return std::nullopt;
        return file;
    }

private:
    std::optional<std::uint64_t> changes_;
    std::future<std::optional<documents::CapturedFile>> file_;  // waited for when dropped
};

EarlyPicture start_early_picture(const shell::App& app, Clock::time_point now) {
    {
        ClipboardStateLock state;
        // Reading ahead pays off just when the fallback in run_summon could use the picture, hence
        // the same 120 s window.
        if (!state->changed_at || now - *state->changed_at >= recent_copy) return {};
    }
    // Without a change count a change during the capture could not be told.
    const auto changes = shell::clipboard_change_count();
    if (!changes) return {};
    try {
        return {*changes, std::async(std::launch::async, [app] {
                    util::ensure_signal_stack();
                    auto decoded = read_clipboard_picture(app, media::model_picture_side);
                    return decoded ? copied_picture_input(*decoded) : std::nullopt;
                })};
    } catch (const std::system_error&) {
        return {};  // no thread for it: the picture is read after the capture, as it would be
    }
}

}  // namespace

void set_summon_seams(SummonSeams s) {
    std::lock_guard lock(seams_mutex);
    seams = std::move(s);
}

std::string summon_log_subject(const SummonInputs& inputs) {
    if (inputs.text) return fmt::format("texte de {} caractères", scalar_count(*inputs.text));
    if (inputs.files > 0)
        return fmt::format("{} fichier(s), {}", inputs.files,
                           inputs.from_clipboard ? "Clipboard" : "Selection");
    return "rien de sélectionné";
}

void run_summon(shell::App& app) { run_summon(app, *bar_hooks_of(app)); }

void run_summon(shell::App& app, const BarHooks& hooks) {
    util::ensure_signal_stack();
    const auto s = current_seams();
    // The replaceable clock decides repeats and recent copies; the duration in the log is measured
    // on the real one.
    auto now = [&] { return s.now ? s.now() : Clock::now(); };
    const auto start = Clock::now();
    std::uint64_t number = 0;
    bool repeat = false;
    {
        auto& last = last_summon();
        std::lock_guard lock(last.mutex);
        const auto trigger = now();
        repeat = last.started_at && trigger - *last.started_at < repeat_window;
        // Numbered under the same lock as the repeat test, so two simultaneous triggers cannot
        // share a number. A repeat takes one too, which makes a capture still running from the
        // first trigger stop at its sequence check.
        number = ++last.sequence;
        if (repeat)
            last.started_at.reset();
        else
            last.started_at = trigger;
    }
    if (auto conn = app.state<connectivity::Connectivity>()) conn->throttle_connectivity_check();
    if (repeat) {
        dismiss_popup(app);
        show_main_window(app);
        return;
    }
    // Started before the capture so that the two overlap; the answer is collected once the capture
    // is over.
    auto probe = probe_display_backend();
    // A copy made just before the shortcut may not have been sampled yet (the watcher runs late
    // on a busy machine): it is, before the capture's own copy can be.
    sample_clipboard_now(app);
    auto early =
        s.clipboard_image || s.clipboard_text ? EarlyPicture{} : start_early_picture(app, now());
    // The capture sends a copy and puts the old text back, changes the watcher must not take for
    // the user's own.
    watcher_paused().store(true);
    auto captured = s.capture ? s.capture(app) : capture_selection(app);
    {
        ClipboardStateLock state;
        const auto fingerprint = hash_clipboard(app);
        // A changed fingerprint here stems from the capture, so the change time is dropped and
        // cannot pass for a recent copy. An unchanged one keeps its time, and a copy made before
        // the shortcut still counts. The pause ends under the lock, once the new fingerprint is
        // stored.
        if (!state->fingerprint || *state->fingerprint != fingerprint) state->changed_at.reset();
        state->fingerprint = fingerprint;
        watcher_paused().store(false);
    }
    if (probe) read_screen_probe(std::move(*probe));
    {
        auto& last = last_summon();
        std::lock_guard lock(last.mutex);
        // Capturing can take seconds; leaving here keeps an older result from overwriting the
        // inputs of a newer summon.
        if (last.sequence != number) return;  // a newer trigger took over
    }
    const bool onboarded = settings::load_settings().onboarded;
    SummonInputs inputs;
    CapturedFiles files;
    // Paths become files once the captured-files store reads them; without a reader wired,
    // or when none can be read, they count as nothing.
    auto read_paths = [&](const std::vector<std::string>& paths, bool from_clipboard) {
        files = hooks.read_file_content ? hooks.read_file_content(paths) : CapturedFiles{};
        inputs.files = files.size();
        inputs.from_clipboard = from_clipboard;
    };
    if (captured && captured->kind == SelectionCapture::Kind::Text) {
        const bool blank = util::is_blank(captured->text);
        // Blank selected text leaves the inputs empty and does not fall back to the clipboard, as
        // the branch for no capture is not reached.
        if (!blank) {
            // Copied text may be a list of paths; before onboarding it is kept as plain text.
            auto paths = onboarded ? parse_file_list(app, captured->text) : std::nullopt;
            if (paths) {
                read_paths(*paths, false);
            } else {
                inputs.text = std::move(captured->text);
                inputs.html = std::move(captured->html);
            }
        }
    } else if (captured) {
        read_paths(captured->paths, false);
    } else if (onboarded) {
        bool recent = false;
        {
            ClipboardStateLock state;
            recent = state->changed_at && now() - *state->changed_at < recent_copy;
        }
        if (recent) {
            auto text = s.clipboard_text ? s.clipboard_text(app) : app.read_clipboard_text();
            // When the clipboard holds text, no picture is looked for, even if that text is not a
            // file list.
            if (text) {
                // A plain copied text never stands in; copied files do.
                if (auto paths = parse_file_list(app, *text)) read_paths(*paths, true);
            } else {
                std::optional<documents::CapturedFile> picture;
                if (s.clipboard_image) {
                    if (auto image = s.clipboard_image(app)) picture = copied_picture_input(*image);
                } else if (auto ready = early.take()) {
                    picture = std::move(*ready);
                } else if (auto decoded = read_clipboard_picture(app, media::model_picture_side)) {
                    picture = copied_picture_input(*decoded);
                }
                if (picture) {
                    files.push_back(std::move(*picture));
                    inputs.files = 1;
                    inputs.from_clipboard = true;
                }
            }
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    log::log_line(fmt::format("barre : {} (lue en {} ms)", summon_log_subject(inputs), elapsed));
    const bool nothing = !inputs.text && inputs.files == 0;
    // An onboarded user with nothing selected still gets the bar, empty.
    if (nothing && !onboarded) {
        show_guide_step(app, "empty");
        return;
    }
    summon_generation().fetch_add(1);
    const char* entry = inputs.text             ? "selection"
                        : inputs.files == 0     ? "vide"
                        : inputs.from_clipboard ? "presse_papiers"
                                                : "selection";
    if (hooks.track_bar_opened) hooks.track_bar_opened(app, entry);
    const auto source = inputs.from_clipboard ? InputSource::Clipboard : InputSource::Selection;
    std::optional<std::string> entry_json;
    // Described before set_file_inputs, which takes the files by move.
    if (!files.empty() && hooks.describe_files) entry_json = hooks.describe_files(files, source);
    if (!files.empty() && hooks.set_file_inputs)
        hooks.set_file_inputs(std::move(files), source);
    else if (hooks.set_inputs)
        hooks.set_inputs();
    if (hooks.ensure_local_engine) hooks.ensure_local_engine(app);
    if (hooks.note_user_activity) hooks.note_user_activity();
    // The popup is shown first and the payload follows, the same order as in summon_assistant.
    show_popup(app, PopupMode::Summon);
    SummonPayload payload;
    payload.text = inputs.text;
    payload.html = inputs.html;
    payload.can_insert = true;
    payload.guided = !onboarded;
    payload.entry_json = std::move(entry_json);
    (void)emit_summon(app, payload);
}

std::optional<documents::CapturedFile> copied_picture_input(const shell::ClipboardImage& image) {
    std::uint64_t needed = 0;
    // Four bytes per pixel: 1920 x 1080 needs 8,294,400. Both products are checked for overflow,
    // as a wrapped value could pass the size test and let the span run past the buffer. Extra
    // bytes at the end are ignored.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(image.width), image.height, &needed) ||
        __builtin_mul_overflow(needed, std::uint64_t{4}, &needed) || image.rgba.size() < needed)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.rgba.data());
    try {
        auto picture = media::picture_from_samples(
            image.width, image.height, 4, std::span(bytes, static_cast<std::size_t>(needed)));
        if (!picture) return std::nullopt;
        return copied_picture_input(*picture);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a copied picture too large for this memory is left out
    }
}

std::optional<documents::CapturedFile> copied_picture_input(const media::Picture& picture) {
    // Declared outside the try so the result outlives it; running out of memory and an encoder
    // error both give no picture instead of ending the summon.
    std::expected<documents::Bytes, std::string> jpeg;
    try {
        jpeg = media::encode_model_jpeg(picture);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!jpeg) return std::nullopt;
    documents::CapturedFile file;
    file.name = std::string(i18n::translate("Image copiée"));
    file.content = documents::FileContent{documents::Image{std::move(*jpeg)}};
    return file;
}

void testing::reset_last_summon() {
    auto& last = last_summon();
    std::lock_guard lock(last.mutex);
    last.sequence = 0;
    last.started_at.reset();
}

}  // namespace lumova::os
