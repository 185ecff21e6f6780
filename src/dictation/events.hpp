#pragma once
// The `lumova-dictation` events, the bar's only news of a dictation: fourteen kinds, each an
// object whose first key is `type`, emitted to the bar window alone.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "util/event_sink.hpp"

namespace lumova::dictation {

namespace event {
struct Start {
    bool holding = false;
    std::optional<std::string> app;  // always none for now
};
struct Holding {
    bool holding = false;
};
struct Microphone {
    std::string name;
};
struct Engine {
    std::string kind;  // "local" or "remote"
};
struct MicOpen {};
struct MicProblem {
    std::string message;
};
struct Level {
    float level = 0;
};
struct Notice {
    std::string message;
};
struct Delta {
    std::uint64_t segment = 0;
    std::string text;
};
struct Segment {
    std::uint64_t segment = 0;
    std::string text;
};
struct Stopped {
    bool silence = false;
    bool insert = false;
};
struct Formatting {
    std::string text;
};
struct Error {
    std::string message;
};
struct Done {
    std::string text;
    bool formatted = false;
};
}  // namespace event

using DictationEvent =
    std::variant<event::Start, event::Holding, event::Microphone, event::Engine, event::MicOpen,
                 event::MicProblem, event::Level, event::Notice, event::Delta, event::Segment,
                 event::Stopped, event::Formatting, event::Error, event::Done>;

nlohmann::ordered_json encode_dictation_event(const DictationEvent& event);
// Compact JSON text of the event (invalid UTF-8 replaced).
std::string dictation_event_text(const DictationEvent& event);
// To the bar window only; a missing bar simply receives nothing.
void emit_dictation_event(util::EventSink& sink, DictationEvent event);

}  // namespace lumova::dictation
