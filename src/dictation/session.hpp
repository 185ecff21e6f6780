#pragma once
// One dictation from the shortcut to `done`: the session slot the shortcut and the commands
// share, the session thread (capture, segmenting, live feedback, stop rules), the transcription
// of each segment on the chosen engine, the processing task (clean-up, switch, formatting) and
// the microphone test.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictation/audio.hpp"
#include "dictation/events.hpp"
#include "dictation/segmenter.hpp"
#include "settings/settings.hpp"
#include "util/channel.hpp"
#include "util/event_sink.hpp"

namespace lumova::llm {
class Engine;
}

namespace lumova::dictation {

using Clock = std::chrono::steady_clock;
using Flag = std::shared_ptr<std::atomic<bool>>;

struct DictationFlags {
    Flag stop, cancel, holding, insert;
};

struct DictationSlot {
    Flag stop, cancel, holding, insert;
    Clock::time_point pressed_at, last_press_at;
};

// The running dictation, under its mutex; emptied by the processing task when it ends.
std::mutex& dictation_slot_mutex();
std::optional<DictationSlot>& dictation_slot();
// Under the mutex: whether a dictation runs.
bool dictation_running();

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
DictationTimings dictation_timings();
void set_dictation_timings(DictationTimings timings);

using CaptureStarter = std::function<void(util::Sender<SampleBlock>, util::Sender<CaptureResult>,
                                          std::optional<std::string> microphone, Flag stop)>;

// What a dictation needs of the rest of the program; src/lib fills it, tests give recorders.
// An empty function is skipped.
struct DictationHooks {
    std::shared_ptr<util::EventSink> events;
    std::function<std::shared_ptr<llm::Engine>()> engine;
    std::function<void()> show_popup;  // the bar in dictation mode
    std::function<void()> raise_popup_if_visible;
    std::function<void()> probe_screen;  // waits for the screen probe where there is one
    std::function<void(const std::string& area, const std::string& detail)> record_error_event;
    std::function<void()> note_user_activity;
    std::function<void()> account_refresh_debounced;
    std::function<void()> ensure_local_engine;
    // Blocking: true once the local server runs with its audio module.
    std::function<bool()> ensure_audio_module;
    std::function<std::vector<std::string>()> vocabulary;
    std::function<std::string()> ui_language;
    // Usage and telemetry of a dictation.
    std::function<void(const std::string& issue)> close_pending_action;
    std::function<void()> close_pending_dictation;
    std::function<void(const std::string& entry_point)> telemetry_entry_point;
    std::function<void(std::uint64_t words, const std::string& engine)> record_usage;
    std::function<void(const std::string& engine, bool insert, std::uint64_t seconds,
                       std::uint64_t latency_ms, std::uint64_t words,
                       const std::optional<std::string>& issue)>
        finish_dictation_tracking;
    CaptureStarter start_capture;  // default: capture_thread on a new thread
};
void set_dictation_hooks(DictationHooks hooks);
DictationHooks dictation_hooks();

struct DictationTiming {
    Clock::time_point stopped_at;
    Clock::duration recorded{};
    bool insert = false;
    bool mic_failed = false;
};
void set_dictation_timing(std::optional<DictationTiming> timing);
std::optional<DictationTiming> take_dictation_timing();

// The shortcut: a press starts a dictation or stops the running one; a release ends a held one.
void dictation_press(Clock::time_point now);
void dictation_release(Clock::time_point now);
// The bar's commands.
void finish_dictation();
// True when a dictation was running.
bool cancel_dictation();

// The input level shown for the latest frame level (0 without any frame).
float level_of(std::optional<float> frame_level);

enum class MicrophoneProblem { Mute, Saturated };
std::optional<MicrophoneProblem> microphone_problem(std::uint64_t total, std::uint64_t silent,
                                                    std::uint64_t saturated);
std::string microphone_problem_text(MicrophoneProblem problem, const std::string& microphone);

// The session thread's body.
void run_dictation_session(DictationFlags flags);

enum class EngineKind { Local, Remote };
std::string engine_kind_name(EngineKind kind);

struct TranscriptionOutcome {
    enum class Kind { Retry, Failed, Text };
    Kind kind;
    std::string text;  // the message, or the transcript
};

TranscriptionOutcome transcribe_segment(std::span<const float> samples, std::uint64_t index,
                                        llm::Engine* engine, const settings::Settings& settings,
                                        EngineKind kind);

// The formatting pass: the final text and whether every paragraph was rewritten.
struct Formatted {
    std::string text;
    bool formatted = true;
};
Formatted format_dictation(const std::string& dictated, llm::Engine* engine,
                           const settings::Settings& settings, EngineKind kind);

// The processing task's body: segments until the channel closes, then `done`; frees the slot.
void process_dictation(util::Receiver<Segment> segments, Flag cancel);

// The microphone test: reports the opening on `started`, then one `mic-test` event per cycle
// until `stop` or the time limit.
void mic_test(std::optional<std::string> microphone, Flag stop,
              util::Sender<std::expected<void, std::string>> started);

}  // namespace lumova::dictation
