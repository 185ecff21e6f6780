#pragma once
// What the user does with a request or a dictation, turned into `action`, `dictee` and
// `activation` events: a finished request or dictation waits in its slot until its result is
// used (inserted, sent, copied) or abandoned.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/action_context.hpp"
#include "telemetry/events.hpp"

namespace lumova::telemetry {

std::string words_bucket(std::uint64_t words);
std::string dictation_duration_bucket(std::uint64_t seconds);
// Whole milliseconds capped at one hour, rounded to the nearest 100 (half up), capped again.
std::int64_t rounded_ms(std::chrono::nanoseconds duration);
std::string app_category(const std::optional<std::string>& app);
// A captured file's kind from what it was read as ("image", "audio", "scan", or nothing for a
// text or a failed read) and its name.
std::string file_kind(const std::optional<std::string>& content_kind, std::string_view file_name);

enum class KnownEngine { Local, Cloud, Unknown };

// What a request start needs besides its own arguments.
struct TrackingInputs {
    bool offline = false;
    // With files: the kind of each captured file, and whether it was read without error; none
    // without inputs.
    struct File {
        std::string kind;
        bool readable = true;
    };
    std::optional<std::vector<File>> files;
};

std::shared_ptr<ActionContext> start_action_tracking(const std::string& skill,
                                                     std::string_view mission,
                                                     std::optional<std::size_t> words, bool entry,
                                                     const std::optional<std::string>& app,
                                                     const TrackingInputs& inputs);
Json build_timing_props(ActionContext& context, KnownEngine engine);
void set_pending_action(ActionContext& context, KnownEngine engine,
                        std::optional<std::size_t> words, std::size_t parts);
void close_pending_action(const std::string& outcome);
void track_action_outcome(Json properties, const std::string& outcome);
// One more follow-up on the pending request.
void bump_relances();

// What the dictation's tracking needs of the diagnostics above it: src/lib builds it once and
// hands it to finish_dictation_tracking. Unset: an empty dictation is not reported.
struct TrackingHooks {
    std::function<void(bool empty)> report_empty_dictation;
};

void finish_dictation_tracking(const TrackingHooks& hooks, const std::string& engine, bool hold,
                               std::uint64_t seconds, std::chrono::milliseconds latency,
                               std::uint64_t words, const std::optional<std::string>& outcome);
void record_dictation_event(Json properties, const std::string& issue, const std::string& suite);
void close_pending_dictation();
// The insertion of a result: the pending dictation gets the paste's outcome; without one the
// pending request does ("insere", else "copie").
void record_insertion_outcome(bool pasted);

// The bar-entry slot (`track_bar_opened` fills it).
void set_bar_entry(const std::string& entry);
std::string bar_entry();

// Tests only.
struct TrackingSeams {
    // Every event goes here (record_event by default).
    std::function<void(const std::optional<std::string>& name, Json properties)> record;
    std::function<void(const std::string& line)> log;
};
void set_tracking_seams(TrackingSeams seams);
// Forgets the slots (tests).
void reset_tracking();

}  // namespace lumova::telemetry
