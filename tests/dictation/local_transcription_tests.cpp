// Local transcription against the llama-server stand-in of a ready engine.
#include <gtest/gtest.h>

#include "dictation/session.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/support.hpp"

namespace lumova::dictation {
namespace {

TEST(LocalTranscription, StreamsDeltasAndSendsTheWav) {
    fakes::ReadyEngine f({.module = true});
    auto sink = std::make_shared<test::RecordingSink>();
    DictationHooks h;
    h.events = sink;
    set_dictation_hooks(h);
    f.fake.push_answer({{"deltas", {"Bonj", "our à", " tous"}}});
    const auto used_before = llm::last_local_use_ms.load();
    auto out = transcribe_segment(std::vector<float>(48000, 0.1f), 2, f.engine.get(),
                                  settings::Settings{}, EngineKind::Local);
    ASSERT_EQ(out.kind, TranscriptionOutcome::Kind::Text) << out.text;
    EXPECT_EQ(out.text, "Bonjour à tous");
    std::vector<std::string> deltas;
    for (const auto& e : sink->events())
        if (e.payload["type"] == "delta") {
            EXPECT_EQ(e.payload["segment"], 2);
            deltas.push_back(e.payload["text"]);
        }
    EXPECT_EQ(deltas, (std::vector<std::string>{"Bonj", "our à", " tous"}));
    EXPECT_GE(llm::last_local_use_ms.load(), used_before);
    auto bodies = f.chat_bodies();
    ASSERT_FALSE(bodies.empty());
    const auto& body = bodies.back();
    EXPECT_EQ(body["max_tokens"], 62);
    EXPECT_EQ(body["messages"][0]["content"][1]["input_audio"]["format"], "wav");
    set_dictation_hooks({});
}

TEST(LocalTranscription, ARefusalIsFinal) {
    fakes::ReadyEngine f;  // no audio module: the server refuses the audio part
    auto out = transcribe_segment(std::vector<float>(1600, 0.1f), 0, f.engine.get(),
                                  settings::Settings{}, EngineKind::Local);
    EXPECT_EQ(out.kind, TranscriptionOutcome::Kind::Failed);
    EXPECT_FALSE(out.text.empty());
}

}  // namespace
}  // namespace lumova::dictation
