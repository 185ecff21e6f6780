#pragma once
// One dictation from the shortcut to `done`: the `Dictation` the shortcut, the bar's commands
// and the settings' microphone test share (its slot, timings and hooks), the session thread
// (capture, segmenting, live feedback, stop rules), the processing task (transcription of each
// segment, clean-up, switch, formatting) and the microphone test. The transcription itself is in
// dictation/engine_transcription.hpp, the formatting pass in dictation/engine_formatting.hpp, the
// hooks in dictation/session_hooks.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/audio.hpp"
#include "dictation/events.hpp"
#include "dictation/segmenter.hpp"
#include "dictation_session/session_hooks.hpp"
#include "util/channel.hpp"

namespace lumova::dictation {

using Clock = std::chrono::steady_clock;

struct DictationFlags {
    Flag stop, cancel, holding, insert;
};

struct DictationSlot {
    Flag stop, cancel, holding, insert;
    Clock::time_point pressed_at, last_press_at;
};

// Every duration of a dictation, named so that tests shorten them.
struct DictationTimings {
    std::chrono::milliseconds short_hold{400};
    std::chrono::milliseconds repeat_press{600};
    std::chrono::milliseconds block_wait{60};
    std::chrono::milliseconds level_interval{60};
    std::chrono::milliseconds grace{300};
    std::chrono::milliseconds drain_wait{300};
    std::chrono::milliseconds limit{120'000};
    std::chrono::milliseconds raise_delay{1500};
    std::chrono::milliseconds cloud_limit{60'000};
    std::chrono::milliseconds mic_test_cycle{60};
    std::chrono::milliseconds mic_test_limit{60'000};
};

// What the session tells the processing of its recording, for the tracking.
struct DictationTiming {
    Clock::time_point stopped_at;
    Clock::duration recorded{};
    bool insert = false;
    bool mic_failed = false;
};

// The input level shown for the latest frame level (0 without any frame).
float level_of(std::optional<float> frame_level);

enum class MicrophoneProblem { Mute, Saturated };
std::optional<MicrophoneProblem> microphone_problem(std::uint64_t total, std::uint64_t silent,
                                                    std::uint64_t saturated);
std::string microphone_problem_text(MicrophoneProblem problem, const std::string& microphone);

// The program's dictation: at most one at a time. Built once at start with its hooks and held as
// the shell's state; always owned by a shared_ptr, which the session and processing threads keep
// while they run. Any thread.
class Dictation : public std::enable_shared_from_this<Dictation> {
public:
    explicit Dictation(DictationHooks hooks = {}, DictationTimings timings = {});
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    const DictationHooks& hooks() const { return hooks_; }
    const DictationTimings& timings() const { return timings_; }

    // The shortcut: a press starts a dictation or stops the running one; a release ends a held
    // one.
    void press(Clock::time_point now);
    void release(Clock::time_point now);
    // The bar's commands. `cancel` is true when a dictation was running.
    void finish();
    bool cancel();

    bool running() const;
    // The running dictation's slot, a copy (its flags are shared); none without one.
    std::optional<DictationSlot> slot() const;

    // The session thread's body.
    void run_session(DictationFlags flags);
    // The processing task's body: segments until the channel closes, then `done`; frees the
    // slot.
    void process(util::Receiver<Segment> segments, Flag cancel);

    // The microphone test: reports the opening on `started`, then one `mic-test` event per
    // cycle until `stop` or the time limit.
    void mic_test(std::optional<std::string> microphone, Flag stop,
                  util::Sender<std::expected<void, std::string>> started) const;

private:
    void free_slot();
    void set_timing(std::optional<DictationTiming> timing);
    std::optional<DictationTiming> take_timing();

    const DictationHooks hooks_;
    const DictationTimings timings_;

    mutable std::mutex slot_mutex_;
    std::optional<DictationSlot> slot_;

    std::mutex timing_mutex_;
    std::optional<DictationTiming> timing_;
};

}  // namespace lumova::dictation
