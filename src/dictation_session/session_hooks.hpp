#pragma once
// What a dictation needs of the rest of the program, shared by the session, the transcription and
// the formatting pass; src/lib fills it, tests give recorders.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/audio.hpp"
#include "dictation/events.hpp"
#include "util/channel.hpp"
#include "util/event_sink.hpp"

namespace lumova::llm {
class Engine;
}

namespace lumova::dictation {

using Flag = std::shared_ptr<std::atomic<bool>>;

using CaptureStarter = std::function<void(util::Sender<SampleBlock>, util::Sender<CaptureResult>,
                                          std::optional<std::string> microphone, Flag stop)>;

// What a dictation reaches outside its module. An empty function is skipped.
struct DictationHooks {
    std::shared_ptr<util::EventSink> events;
    std::function<std::shared_ptr<llm::Engine>()> engine;
    std::function<void()> show_popup;  // the bar in dictation mode
    std::function<void()> raise_popup_if_visible;
    std::function<void()> probe_screen;  // waits for the screen probe where there is one
    std::function<void(const std::string& area, const std::string& detail)> record_error_event;
    std::function<void()> note_user_activity;
    std::function<void()> account_refresh_debounced;
    // The program's connectivity: its offline flag (empty: online) and a probe, started when a
    // segment leaves the cloud for the local engine.
    std::function<bool()> offline;
    std::function<void()> start_connectivity_probe;
    std::function<void()> ensure_local_engine;
    // Blocking: true once the local server runs with its audio module.
    std::function<bool()> ensure_audio_module;
    std::function<std::vector<std::string>()> vocabulary;
    std::function<std::string()> ui_language;
    // Usage and telemetry of a dictation.
    std::function<void(const std::string& outcome)> close_pending_action;
    std::function<void()> close_pending_dictation;
    std::function<void(const std::string& entry_point)> telemetry_entry_point;
    std::function<void(std::uint64_t words, const std::string& engine)> record_usage;
    std::function<void(const std::string& engine, bool insert, std::uint64_t seconds,
                       std::uint64_t latency_ms, std::uint64_t words,
                       const std::optional<std::string>& outcome)>
        finish_dictation_tracking;
    CaptureStarter start_capture;  // default: capture_thread on a new thread
};

// One event through the hooks' sink; without a sink, or when the sink fails, nothing.
void emit_event(const DictationHooks& hooks, DictationEvent event);

}  // namespace lumova::dictation
