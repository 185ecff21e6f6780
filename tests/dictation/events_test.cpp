#include "dictation/events.hpp"

#include <gtest/gtest.h>

#include "fakes/engine_host/recording_host.hpp"

namespace d = lumova::dictation;
namespace ev = lumova::dictation::event;

TEST(DictationEvents, EveryKindEncodesTypeFirstThenItsFields) {
    struct Case {
        d::DictationEvent event;
        const char* json;
    } cases[] = {
        {ev::Start{true, std::nullopt}, R"({"type":"start","holding":true,"app":null})"},
        {ev::Start{false, std::nullopt}, R"({"type":"start","holding":false,"app":null})"},
        {ev::Holding{false}, R"({"type":"holding","holding":false})"},
        {ev::Microphone{"Micro \"USB\""}, R"({"type":"microphone","name":"Micro \"USB\""})"},
        {ev::Engine{"local"}, R"({"type":"engine","kind":"local"})"},
        {ev::MicOpen{}, R"({"type":"micOpen"})"},
        {ev::MicProblem{"Le micro\nne capte rien."},
         R"({"type":"micProblem","message":"Le micro\nne capte rien."})"},
        {ev::Level{0.5f}, R"({"type":"level","level":0.5})"},
        {ev::Level{0.4f}, R"({"type":"level","level":0.4})"},
        {ev::Level{1.0f}, R"({"type":"level","level":1.0})"},
        {ev::Level{0.0f}, R"({"type":"level","level":0.0})"},
        {ev::Notice{"Téléchargement…"}, R"({"type":"notice","message":"Téléchargement…"})"},
        {ev::Delta{2, "bon\\jour"}, R"({"type":"delta","segment":2,"text":"bon\\jour"})"},
        {ev::Segment{0, ""}, R"({"type":"segment","segment":0,"text":""})"},
        {ev::Stopped{true, false}, R"({"type":"stopped","silence":true,"insert":false})"},
        {ev::Formatting{"a\tb"}, R"({"type":"formatting","text":"a\tb"})"},
        {ev::Error{"[account_required] x"}, R"({"type":"error","message":"[account_required] x"})"},
        {ev::Done{"Fin.", true}, R"({"type":"done","text":"Fin.","formatted":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(d::dictation_event_text(c.event), c.json);
}

TEST(DictationEvents, GoToTheBarOnly) {
    lumova::fakes::RecordingSink sink;
    d::emit_dictation_event(sink, ev::MicOpen{});
    auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, std::optional<std::string>("popup"));
    EXPECT_EQ(events[0].name, "lumova-dictation");
    EXPECT_EQ(events[0].payload.dump(), R"({"type":"micOpen"})");
}
