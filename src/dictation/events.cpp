/*
 * Turns a dictation event into the JSON object that the bar window receives.
 * encode_dictation_event picks the encoder from the alternative held by the variant; the encoders
 * all start from typed(), so `type` is written first and the event's own keys follow in a fixed
 * order. dictation_event_text and emit_dictation_event both build on that object, one to print it,
 * the other to hand it to the sink. No state is kept between calls.
 */
#include "dictation/events.hpp"

#include "util/encoding.hpp"
#include "util/page_names.hpp"

namespace lumova::dictation {

namespace {

using J = nlohmann::ordered_json;

// Merges several lambdas into one callable whose overloads are their call operators, so std::visit
// can choose the encoder by argument type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} deduce its base types from the lambdas passed in, which have no names that
// could be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// ordered_json keeps keys in insertion order, so setting `type` here, before a caller adds its own
// keys, is what makes it the first key.
J typed(const char* type) {
    J j = J::object();
    j["type"] = type;
    return j;
}

}  // namespace

J encode_dictation_event(const DictationEvent& e) {
    using namespace event;
    // std::visit accepts the set only if it covers the whole variant: a new alternative in
    // DictationEvent does not compile until it has an encoder here.
    return std::visit(Overload{
                          [](const Start& v) {
                              J j = typed("start");
                              j["holding"] = v.holding;
                              // The key is present even without a value: an empty optional is
                              // written as null rather than left out.
                              j["app"] = v.app ? J(*v.app) : J(nullptr);
                              return j;
                          },
                          [](const Holding& v) {
                              J j = typed("holding");
                              j["holding"] = v.holding;
                              return j;
                          },
                          [](const Microphone& v) {
                              J j = typed("microphone");
                              j["name"] = v.name;
                              return j;
                          },
                          [](const Engine& v) {
                              J j = typed("engine");
                              j["kind"] = v.kind;
                              return j;
                          },
                          [](const MicOpen&) { return typed("micOpen"); },
                          [](const MicProblem& v) {
                              J j = typed("micProblem");
                              j["message"] = v.message;
                              return j;
                          },
                          [](const Level& v) {
                              J j = typed("level");
                              // Stored directly, a float 0.1 would widen to the double
                              // 0.10000000149011612 and be printed with all those digits.
                              j["level"] = util::shortest_double(v.level);
                              return j;
                          },
                          [](const Notice& v) {
                              J j = typed("notice");
                              j["message"] = v.message;
                              return j;
                          },
                          [](const Delta& v) {
                              J j = typed("delta");
                              j["segment"] = v.segment;
                              j["text"] = v.text;
                              return j;
                          },
                          [](const Segment& v) {
                              J j = typed("segment");
                              j["segment"] = v.segment;
                              j["text"] = v.text;
                              return j;
                          },
                          [](const Stopped& v) {
                              J j = typed("stopped");
                              j["silence"] = v.silence;
                              j["insert"] = v.insert;
                              return j;
                          },
                          [](const Formatting& v) {
                              J j = typed("formatting");
                              j["text"] = v.text;
                              return j;
                          },
                          [](const Error& v) {
                              J j = typed("error");
                              j["message"] = v.message;
                              return j;
                          },
                          [](const Done& v) {
                              J j = typed("done");
                              j["text"] = v.text;
                              j["formatted"] = v.formatted;
                              return j;
                          },
                      },
                      e);
}

// An indent of -1 gives a single line. With the library's default error handler, dump would throw
// on invalid UTF-8 instead of substituting the bad bytes.
std::string dictation_event_text(const DictationEvent& event) {
    return encode_dictation_event(event).dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

// Hands over the JSON object itself, not the text from dictation_event_text, so the replacement of
// invalid UTF-8 made there does not apply here.
void emit_dictation_event(util::EventSink& sink, DictationEvent event) {
    sink.emit_to(util::names::popup_window, util::names::lumova_dictation,
                 encode_dictation_event(event));
}

}  // namespace lumova::dictation
