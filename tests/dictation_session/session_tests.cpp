// The dictation slot, the session with a scripted capture, and the processing against the fake
// cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

#include "dictation_events.hpp"
#include "dictation_session/engine_transcription.hpp"
#include "dictation_session/session.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "llm/support.hpp"
#include "settings/settings.hpp"

namespace lumova::dictation {
namespace {

using namespace std::chrono_literals;

// The object under test; the fixture below has its name.
using DictationPtr = std::shared_ptr<::lumova::dictation::Dictation>;

std::vector<float> tone(std::size_t n, float amplitude) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 16000.0f);
    return out;
}

// A capture that opens at once and sends the given blocks, then zeros until stopped.
struct ScriptedCapture {
    // Takes effect after `open_delay`: the text goes out as the unexpected side of the capture
    // result, and no block is sent.
    std::optional<std::string> fail;  // the failure text instead of opening
    std::vector<SampleBlock> blocks;
    // Ending the thread after the last block destroys the sample sender, so the session sees a
    // closed channel instead of silence.
    bool close_after_blocks = false;
    bool report = true;
    // When false, the thread still holds the sample sender until the stop flag is set, so the
    // channel stays open with nothing in it. Tests that count frames exactly need this.
    bool idle_zeros = true;  // after the blocks: zeros until stopped, or nothing
    std::chrono::milliseconds open_delay{0};

    CaptureStarter starter() const {
        // A copy, because the starter outlives this object: `use({})` passes a temporary that is
        // gone before the first press.
        auto self = *this;
        return [self](util::Sender<SampleBlock> samples, util::Sender<CaptureResult> results,
                      std::optional<std::string>, Flag stop) mutable {
            // The thread gets its own copy of the script, so moving the blocks out below leaves
            // the starter's copy whole. It is detached and touches nothing of the fixture, so it
            // may still be in its last sleep when the test has gone on.
            std::thread([self, samples = std::move(samples), results = std::move(results),
                         stop]() mutable {
                // Returning here destroys both senders without a result, which the session sees as
                // a result channel closed unanswered.
                if (!self.report) return;
                std::this_thread::sleep_for(self.open_delay);
                if (self.fail) {
                    results.send(std::unexpected(*self.fail));
                    return;
                }
                // The result goes before the first block. The display name sent here is the one
                // quoted in the microphone advice that the tests compare word for word.
                results.send(Microphone{"test_source", "Micro de test"});
                for (auto& b : self.blocks) samples.send(std::move(b));
                if (self.close_after_blocks) return;
                // The stop flag is polled every 2 ms, so the thread ends shortly after the session
                // raises it. A 480-sample block stands for 30 ms of sound but is sent without that
                // pacing, so scripted seconds pass in far less real time.
                while (!stop->load()) {
                    if (self.idle_zeros) samples.send(SampleBlock(480, 0.0f));
                    std::this_thread::sleep_for(2ms);
                }
            }).detach();
        };
    }
};

using test_events::first_of;
using test_events::types_of;

// Gives each test a fake cloud, saved settings that point at it, and a recording sink. A test
// adjusts `timings`, `sink` or the settings first, then calls `use()` or `make()`, presses, and
// waits with `wait_free()` before it reads the final events. The order matters because the hooks
// take the sink as it is when they are built.
class Dictation : public ::testing::Test {
protected:
    void SetUp() override {
        // Shortened so that the raise of the popup comes within a test's own run time.
        timings.raise_delay = 10ms;
        sink = std::make_shared<test::RecordingSink>();
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        // The settings are loaded, changed and saved, so fields not named here keep their loaded
        // values. Short silence lets the spoken tests end by themselves soon after the tone.
        auto s = settings::load_settings();
        s.engine_mode = settings::EngineMode::Remote;
        s.remote_url = cloud.url() + "/v1";
        s.remote_token = "jeton";
        s.dictation_silence = settings::DictationSilence::Short;
        // A failure here is fatal to SetUp, so the test body is skipped. TearDown still runs, with
        // `dict` null, a case `wait_free()` accepts.
        ASSERT_TRUE(settings::save_settings(s));
    }
    void TearDown() override {
        // Must come before the variables are unset and the members destroyed, since a running
        // dictation still uses the cloud and the sink. It is not a fatal check, so the clean-up
        // below happens even after a time-out.
        EXPECT_TRUE(wait_free());
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    void use(const ScriptedCapture& capture) {
        DictationHooks h;
        h.events = sink;
        h.start_capture = capture.starter();
        // The hooks hold the shared counters and not the fixture, so a late call finds them alive
        // after the fixture is destroyed.
        h.raise_popup_if_visible = [c = counts] { ++c->raises; };
        h.show_popup = [c = counts] { ++c->shown; };
        make(std::move(h));
    }
    // Replaces the dictation under test. `timings` is handed over here, so a test that wants
    // another limit sets it before this call.
    void make(DictationHooks h) {
        dict = std::make_shared<::lumova::dictation::Dictation>(std::move(h), timings);
    }
    // Waits (bounded) until no dictation runs.
    bool wait_free(std::chrono::milliseconds limit = 20s) {
        // Polls every 5 ms and gives up with false at the limit, so a dictation that hangs fails
        // the test instead of blocking the whole run.
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (!dict || !dict->running()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Switches between toggle and hold mode in the saved settings. The tests call it before the
    // press it should apply to.
    void set_hold(bool hold) {
        auto s = settings::load_settings();
        s.dictation_hold = hold;
        ASSERT_TRUE(settings::save_settings(s));
    }

    // Declared before the other members, so it is built first and destroyed last: the cloud, the
    // sink and the dictation all live within its lifetime.
    test::DataHome home;
    fakes::FakeCloud cloud;
    std::shared_ptr<test::RecordingSink> sink;
    DictationTimings timings;
    DictationPtr dict;
    // Shared with the hooks: the raise comes 1.5 s after a toggle dictation starts, whenever the
    // dictation ended, so it can run after the test that started it.
    struct Counts {
        std::atomic<int> raises{0}, shown{0};
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

// The presses carry made-up times, so no real waiting is needed. An ignored press also restarts
// the window: the one at 1000 ms is 1000 ms after the first but only 500 ms after the ignored one,
// and is ignored too. At 1600 ms the gap is exactly 600 ms, which is enough.
TEST_F(Dictation, PressesWithin600MsOfThePreviousOneAreIgnored) {
    use({});
    const auto t0 = Clock::now();
    dict->press(t0);
    Flag stop;
    {
        auto slot = dict->slot();
        ASSERT_TRUE(slot);
        // Only the flag is kept. What `slot()` returned is released at the end of this scope,
        // before the next press, while the copied flag still shows later changes.
        stop = slot->stop;
    }
    struct Step {
        std::chrono::milliseconds at;
        bool stops;
    };
    // 500 ms after the first, then 500 ms after that one: both ignored; 600 ms later: a stop.
    for (auto step : {Step{500ms, false}, Step{1000ms, false}, Step{1600ms, true}}) {
        dict->press(t0 + step.at);
        EXPECT_EQ(stop->load(), step.stops) << step.at.count();
    }
    ASSERT_TRUE(wait_free());
    auto stopped = first_of(*sink, "stopped");
    ASSERT_TRUE(stopped);
    // Stopped by the key, so the event must not claim that silence ended it.
    EXPECT_EQ((*stopped)["silence"], false);
    EXPECT_TRUE(first_of(*sink, "done"));
}

// The boundary is 400 ms. Released at 399 ms, the dictation goes on and a `holding` event is sent;
// released at 400 ms, it stops and its text is marked for insertion.
TEST_F(Dictation, ReleaseOfAHeldDictation) {
    struct Case {
        std::chrono::milliseconds held;
        bool stops, holding_event;
    };
    for (auto c : {Case{399ms, false, true}, Case{400ms, true, false}}) {
        set_hold(true);
        sink = std::make_shared<test::RecordingSink>();
        use({});
        const auto t0 = Clock::now();
        dict->press(t0);
        Flag stop, insert;
        {
            auto slot = dict->slot();
            stop = slot->stop;
            insert = slot->insert;
        }
        dict->release(t0 + c.held);
        EXPECT_EQ(stop->load(), c.stops) << c.held.count();
        EXPECT_EQ(insert->load(), c.stops);
        EXPECT_EQ(first_of(*sink, "holding").has_value(), c.holding_event);
        // No wait comes before this check: after the short hold, the raise must have happened by
        // the time `release()` returns.
        EXPECT_GE(counts->raises.load(), 1);
        // A second release changes nothing.
        dict->release(t0 + c.held + 10ms);
        // In the short case the second release falls at 409 ms, past the boundary, and still does
        // not stop anything: the first release has settled the matter.
        EXPECT_EQ(stop->load(), c.stops);
        // The short hold left the dictation listening, so it has to be ended by hand. `finish()`
        // does not set the insert flag, hence the false `insert` expected below.
        if (!c.stops) dict->finish();
        ASSERT_TRUE(wait_free());
        auto stopped = first_of(*sink, "stopped");
        ASSERT_TRUE(stopped);
        EXPECT_EQ((*stopped)["insert"], c.stops);
    }
}

TEST_F(Dictation, SpeechThenSilenceIsTranscribedByTheCloudAndFormatted) {
    ScriptedCapture capture;
    // 20 blocks of 480 samples are 0.6 s of silence at 16 kHz, ahead of 1.2 s of tone. The zeros
    // the capture sends afterwards bring about the silence stop.
    for (int i = 0; i < 20; ++i) capture.blocks.push_back(SampleBlock(480, 0.0f));
    auto speech = tone(480 * 40, 0.3f);
    for (int i = 0; i < 40; ++i)
        capture.blocks.emplace_back(speech.begin() + i * 480, speech.begin() + (i + 1) * 480);
    use(capture);
    // The answers are set after `use()` but before the press, which is early enough because the
    // dictation asks nothing of the cloud until it runs.
    cloud.set("audio.text", "bonjour à tous");
    cloud.set("chat.deltas", R"(["Bonjour à tous."])");
    dict->press(Clock::now());
    ASSERT_TRUE(wait_free());
    auto types = types_of(*sink);
    // Session events, then the processing's, each in order.
    auto pos = [&](const std::string& t) {
        return std::find(types.begin(), types.end(), t) - types.begin();
    };
    EXPECT_LT(pos("start"), pos("microphone"));
    EXPECT_LT(pos("microphone"), pos("micOpen"));
    EXPECT_LT(pos("micOpen"), pos("stopped"));
    // No order is checked between `stopped` and the processing's events, only inside each group.
    EXPECT_LT(pos("engine"), pos("segment"));
    EXPECT_LT(pos("delta"), pos("segment"));
    EXPECT_LT(pos("segment"), pos("formatting"));
    EXPECT_LT(pos("formatting"), pos("done"));
    EXPECT_EQ(types.back(), "done");
    EXPECT_EQ((*first_of(*sink, "stopped"))["silence"], true);
    EXPECT_EQ((*first_of(*sink, "engine"))["kind"], "remote");
    auto done = first_of(*sink, "done");
    EXPECT_EQ((*done)["text"], "Bonjour à tous.");
    EXPECT_EQ((*done)["formatted"], true);
    EXPECT_EQ(counts->shown.load(), 1);

    // The whole 1.2 s of speech must travel as one segment, in one request.
    ASSERT_EQ(cloud.count("/v1/audio/transcriptions"), 1u);
    for (const auto& r : cloud.requests()) {
        if (r.path != "/v1/audio/transcriptions") continue;
        // A plain token goes out as a bearer token. One that starts with `install:` takes another
        // header, as the CloudOutcomes test checks.
        EXPECT_EQ(r.header("Authorization"), "Bearer jeton");
        EXPECT_EQ(r.header("Content-Type"), "audio/wav");
        EXPECT_EQ(r.body.substr(0, 4), "RIFF");
        EXPECT_EQ(r.body.size() % 2, 0u);
        // A WAV header of 44 bytes, then two bytes a sample: the body must exceed 44 + 2 × 480 ×
        // 10 = 9644 bytes, that is, more than 10 of the 40 frames of speech. The exact trimming of
        // the silence is left open.
        EXPECT_GT(r.body.size(), 44u + 2 * 480 * 10);
    }
}

// A capture can fail with a message or vanish without an answer. Both must give an `error`
// followed by a `done` with empty text, so that a listener waiting for `done` is not left hanging,
// and neither gives a `stopped`, since listening never began.
TEST_F(Dictation, CaptureFailures) {
    struct Case {
        ScriptedCapture capture;
        std::string message;
    };
    ScriptedCapture failing;
    failing.fail = "Aucun micro trouvé.";
    ScriptedCapture silent;
    silent.report = false;  // the result channel closes unanswered
    for (const auto& c :
         {Case{failing, "Aucun micro trouvé."}, Case{silent, "Micro indisponible."}}) {
        // A new sink for each case, put in place before `use()` hands it to the hooks; otherwise
        // the second case would find the first one's events.
        sink = std::make_shared<test::RecordingSink>();
        use(c.capture);
        dict->press(Clock::now());
        ASSERT_TRUE(wait_free());
        auto types = types_of(*sink);
        EXPECT_EQ(std::count(types.begin(), types.end(), "stopped"), 0);
        auto error = first_of(*sink, "error");
        ASSERT_TRUE(error);
        EXPECT_EQ((*error)["message"], c.message);
        auto done = first_of(*sink, "done");
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["text"], "");
        EXPECT_EQ(cloud.count("/v1/audio/transcriptions"), 0u);
    }
}

TEST_F(Dictation, AClosedSampleChannelEndsTheSessionAndKeepsTheSpeech) {
    ScriptedCapture capture;
    for (int i = 0; i < 20; ++i) capture.blocks.push_back(SampleBlock(480, 0.0f));
    auto speech = tone(480 * 40, 0.3f);
    for (int i = 0; i < 40; ++i)
        capture.blocks.emplace_back(speech.begin() + i * 480, speech.begin() + (i + 1) * 480);
    // The sender goes away right after the tone, so no trailing silence ever arrives. What was
    // heard must still be transcribed, and `silence` must be false.
    capture.close_after_blocks = true;
    use(capture);
    cloud.set("audio.text", "encore");
    cloud.set("chat.deltas", R"(["Encore."])");
    dict->press(Clock::now());
    ASSERT_TRUE(wait_free());
    EXPECT_EQ((*first_of(*sink, "stopped"))["silence"], false);
    EXPECT_EQ((*first_of(*sink, "done"))["text"], "Encore.");
}

TEST_F(Dictation, CancelledDictationEndsWithoutDone) {
    use({});
    dict->press(Clock::now());
    // Leaves time for the session to open the capture and begin listening, so that the cancel
    // meets a running dictation.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(dict->cancel());
    ASSERT_TRUE(wait_free());
    EXPECT_TRUE(first_of(*sink, "stopped"));
    EXPECT_FALSE(first_of(*sink, "done"));
    // With the slot free there is nothing left to cancel, and the return value says so.
    EXPECT_FALSE(dict->cancel());
}

// Waits (bounded) until the sink has an event of that type.
bool wait_for(const test::RecordingSink& sink, const std::string& type,
              std::chrono::milliseconds limit = 10s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (first_of(sink, type)) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::size_t count_of(const std::vector<std::string>& types, const std::string& type) {
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
}

// Frames of one constant value, 480 samples each, which is 30 ms at 16 kHz. Zero stands for a dead
// microphone and 1.0 for a clipping one.
std::vector<SampleBlock> blocks_of(std::size_t frames, float value) {
    return std::vector<SampleBlock>(frames, SampleBlock(480, value));
}

// At 30 ms a frame, 266 frames are 7.98 s and 267 are 8.01 s, so the two cases sit on either side
// of the limit.
TEST_F(Dictation, BeforeAnySpeechTheSessionStopsAfter267Frames) {
    auto s = settings::load_settings();
    s.dictation_silence = settings::DictationSilence::Never;  // the rule holds all the same
    ASSERT_TRUE(settings::save_settings(s));
    struct Case {
        std::size_t frames;
        bool stops_on_silence;
    };
    for (auto c : {Case{266, false}, Case{267, true}}) {
        sink = std::make_shared<test::RecordingSink>();
        ScriptedCapture capture;
        capture.blocks = blocks_of(c.frames, 0.0f);
        // Idle zeros would add frames to the 266 and carry that case over the limit.
        capture.idle_zeros = false;
        use(capture);
        dict->press(Clock::now());
        if (!c.stops_on_silence) {
            // All frames analysed (the mute advice comes at the 99th), then still listening.
            ASSERT_TRUE(wait_for(*sink, "micProblem"));
            // Time for the frames after the 99th to be analysed too, so that the absence of
            // `stopped` speaks for all 266 of them.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(first_of(*sink, "stopped")) << c.frames;
            dict->finish();
        }
        ASSERT_TRUE(wait_free());
        auto stopped = first_of(*sink, "stopped");
        ASSERT_TRUE(stopped) << c.frames;
        EXPECT_EQ((*stopped)["silence"], c.stops_on_silence) << c.frames;
        // Digital zeros: never open, one mute advice naming the microphone.
        auto types = types_of(*sink);
        EXPECT_EQ(count_of(types, "micOpen"), 0u);
        EXPECT_EQ(count_of(types, "micProblem"), 1u);
        EXPECT_EQ((*first_of(*sink, "micProblem"))["message"],
                  "« Micro de test » n'envoie aucun son (micro coupé, ou casque Bluetooth en mode "
                  "musique). Choisis un autre micro dans les réglages de lumova.");
        EXPECT_EQ((*first_of(*sink, "done"))["text"], "");
    }
    // Checked after both cases: a dictation without speech must not cost a request.
    EXPECT_EQ(cloud.count("/v1/audio/transcriptions"), 0u);
}

TEST_F(Dictation, LevelEventsComeAtMostEvery60Ms) {
    use({});  // zeros every 2 ms: a block on nearly every pass
    dict->press(Clock::now());
    std::this_thread::sleep_for(600ms);
    dict->finish();
    ASSERT_TRUE(wait_free());
    std::vector<Clock::time_point> at;
    for (const auto& e : sink->events())
        if (e.event == "lumova-dictation" && e.payload["type"] == "level") {
            at.push_back(e.at);
            EXPECT_EQ(e.payload["level"], 0.0f);  // zeros: −120 dB shows as nothing
        }
    // Besides making the check meaningful, this keeps the unsigned `at.size() - 1` below from
    // wrapping round on an empty list.
    ASSERT_GE(at.size(), 2u);
    // n events need n − 1 full intervals between the session's own readings of the clock; the
    // recorder's stamps can only lag those, by a scheduling delay at most at each end.
    const auto span = at.back() - at.front();
    // For instance, 11 events hold 10 intervals, so they must span at least 600 ms, less the 30 ms
    // of tolerance.
    EXPECT_LE((at.size() - 1) * 60ms, span + 30ms) << at.size() << " level events";
}

TEST_F(Dictation, AClippingMicrophoneIsOpenThenSaturated) {
    ScriptedCapture capture;
    // 40 frames, more than the 33 from which the Thresholds test expects a saturated verdict.
    capture.blocks = blocks_of(40, 1.0f);  // full scale on every sample
    use(capture);
    dict->press(Clock::now());
    // The dictation is finished only once the advice has come; an earlier stop could end the
    // listening before enough frames were analysed.
    ASSERT_TRUE(wait_for(*sink, "micProblem"));
    dict->finish();
    ASSERT_TRUE(wait_free());
    auto types = types_of(*sink);
    auto pos = [&](const std::string& t) {
        return std::find(types.begin(), types.end(), t) - types.begin();
    };
    EXPECT_LT(pos("micOpen"), pos("micProblem"));
    EXPECT_EQ(count_of(types, "micProblem"), 1u);
    EXPECT_EQ((*first_of(*sink, "micProblem"))["message"],
              "« Micro de test » envoie un bruit saturé (micro coupé par un interrupteur de "
              "confidentialité ?). Choisis un autre micro dans les réglages de lumova.");
}

TEST_F(Dictation, AHeldDictationEndsAtTheTimeLimit) {
    set_hold(true);
    // Set before `use()`, which passes the timings on to the new dictation.
    timings.limit = 400ms;
    use({});  // nothing said, the key kept down: no silence stop
    dict->press(Clock::now());
    ASSERT_TRUE(wait_free());
    auto stopped = first_of(*sink, "stopped");
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["silence"], false);
    // The key was never released, so nothing asked for the text to be inserted.
    EXPECT_EQ((*stopped)["insert"], false);
    EXPECT_EQ(counts->raises.load(), 0);  // no raise for a held dictation
}

TEST_F(Dictation, AStopBeforeTheMicrophoneOpensSkipsTheListening) {
    ScriptedCapture capture;
    // The delay ensures that `finish()` comes while the microphone is still opening. The
    // microphone is announced all the same, but no level is measured, and the session still ends
    // with a single `stopped`.
    capture.open_delay = 150ms;
    use(capture);
    dict->press(Clock::now());
    dict->finish();
    ASSERT_TRUE(wait_free());
    auto types = types_of(*sink);
    auto at = std::find(types.begin(), types.end(), "microphone");
    ASSERT_NE(at, types.end());
    EXPECT_EQ(count_of(types, "level"), 0u);
    EXPECT_EQ(count_of(types, "stopped"), 1u);
}

// A sink that acts when the processing reaches a given event, from the processing's thread.
class ActingSink : public test::RecordingSink {
public:
    // Called on whichever thread emits, so it is set before the press and changed only once the
    // dictation has ended.
    std::function<void(const std::string& type)> act;
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) override {
        // Read before the payload is moved away below. Events without a type give an empty string,
        // which matches none of the tests' conditions.
        const std::string type =
            payload.contains("type") ? payload["type"].get<std::string>() : std::string();
        test::RecordingSink::emit_to(std::move(label), std::move(event), std::move(payload));
        // After the recording, so the action already finds the current event in the sink.
        if (act) act(type);
    }
};

// 0.6 s of silence, 1.2 s of tone, then zeros until stopped: the dictation ends by itself on
// silence, with one stretch of speech to transcribe.
ScriptedCapture speech_capture() {
    ScriptedCapture capture;
    for (int i = 0; i < 20; ++i) capture.blocks.push_back(SampleBlock(480, 0.0f));
    auto speech = tone(480 * 40, 0.3f);
    for (int i = 0; i < 40; ++i)
        capture.blocks.emplace_back(speech.begin() + i * 480, speech.begin() + (i + 1) * 480);
    return capture;
}

TEST_F(Dictation, TheVocabularyKeepsTheWordsBeforeItsEntriesInTheSegmentAndTheFormattedText) {
    DictationHooks h;
    h.events = sink;
    h.start_capture = speech_capture().starter();
    // Two risks are covered: a short word before an entry (`IA`, `B`) being swallowed by the
    // correction, and entries with punctuation (`C++`, `.NET`), where ordinary word boundaries do
    // not help.
    h.vocabulary = [] { return std::vector<std::string>{"Lumova", "Kubernetes", "C++", ".NET"}; };
    make(std::move(h));
    cloud.set("audio.text", "j'utilise l'IA Lumova, un plan B Kubernetes, du c++ et du .net");
    // The formatted answer comes back with `c++` and `.net` in lower case, so the final text can
    // be right only if the vocabulary is applied again after the formatting.
    cloud.set("chat.deltas",
              R"(["J'utilise l'IA Lumova, un plan B Kubernetes,", " du c++ et du .net."])");
    dict->press(Clock::now());
    ASSERT_TRUE(wait_free());
    auto segment = first_of(*sink, "segment");
    ASSERT_TRUE(segment);
    EXPECT_EQ((*segment)["text"], "j'utilise l'IA Lumova, un plan B Kubernetes, du C++ et du .NET");
    auto done = first_of(*sink, "done");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["formatted"], true);
    EXPECT_EQ((*done)["text"], "J'utilise l'IA Lumova, un plan B Kubernetes, du C++ et du .NET.");
}

TEST_F(Dictation, APressDuringFormattingStartsNothingAndOneAfterDoneStartsOne) {
    auto acting = std::make_shared<ActingSink>();
    std::atomic<bool> running_at_formatting{false}, running_at_done{false};
    // Starts at -1 so that an action that never ran cannot pass for a count.
    std::atomic<int> starts_before_done{-1};
    acting->act = [&](const std::string& type) {
        if (type == "formatting") {
            // With the repeat window ruled out, only the occupied slot can explain why this press
            // starts nothing.
            dict->press(Clock::now() + 10s);  // well past the repeat window
            running_at_formatting = dict->running();
        } else if (type == "done") {
            running_at_done = dict->running();
            starts_before_done = static_cast<int>(count_of(types_of(*acting), "start"));
        }
    };
    sink = acting;
    use(speech_capture());
    cloud.set("audio.text", "bonjour à tous");
    cloud.set("chat.deltas", R"(["Bonjour à tous."])");
    dict->press(Clock::now());
    ASSERT_TRUE(wait_free());
    EXPECT_TRUE(running_at_formatting.load());
    EXPECT_TRUE(running_at_done.load());  // the slot is freed after `done`
    EXPECT_EQ(starts_before_done.load(), 1);
    EXPECT_EQ((*first_of(*acting, "done"))["text"], "Bonjour à tous.");

    // Allowed only after `wait_free()`, since the processing's thread calls this function while a
    // dictation runs.
    acting->act = nullptr;
    // A new dictation with no memory of earlier presses, so the one stamped 10 s ahead does not
    // make the next press look too early. The sink is the same, which is why two `start` events
    // are counted at the end.
    use({});
    dict->press(Clock::now());
    EXPECT_TRUE(dict->running());
    dict->finish();
    ASSERT_TRUE(wait_free());
    EXPECT_EQ(count_of(types_of(*acting), "start"), 2u);
}

// How each dictation is told to the usage figures and the tracking: nothing said, a failed
// microphone, a cancel, and a dictation with text.
TEST_F(Dictation, TrackingIssueAndUsageOfEachEnding) {
    ScriptedCapture failing;
    failing.fail = "Aucun micro trouvé.";
    ScriptedCapture nothing;
    nothing.blocks = blocks_of(267, 0.0f);  // the silence stop before any speech
    nothing.idle_zeros = false;
    struct Case {
        std::string name;
        ScriptedCapture capture;
        bool cancel;
        std::optional<std::string> issue;
        int usages;
        bool formatting;
    };
    const Case cases[] = {
        {"nothing said", nothing, false, "vide", 0, false},
        {"microphone failed", failing, false, "erreur", 0, false},
        {"cancelled", ScriptedCapture{}, true, "annule", 0, false},
        {"spoken", speech_capture(), false, std::nullopt, 1, true},
    };
    cloud.set("audio.text", "bonjour à tous");
    cloud.set("chat.deltas", R"(["Bonjour à tous."])");
    for (const auto& c : cases) {
        sink = std::make_shared<test::RecordingSink>();
        std::atomic<int> usages{0}, trackings{0};
        std::optional<std::string> issue;
        // A value no case expects, so that even the zero of an empty dictation must really have
        // been passed to the hook.
        std::uint64_t tracked_words = 99;
        DictationHooks h;
        h.events = sink;
        h.start_capture = c.capture.starter();
        // These hooks write to locals of this pass of the loop, so the dictation must be over
        // before they go out of scope. `issue` and `tracked_words` are not atomic and are read
        // only after `wait_free()`.
        h.record_usage = [&](std::uint64_t, const std::string&) { ++usages; };
        h.finish_dictation_tracking = [&](const std::string&, bool, std::uint64_t, std::uint64_t,
                                          std::uint64_t words,
                                          const std::optional<std::string>& i) {
            ++trackings;
            issue = i;
            tracked_words = words;
        };
        make(std::move(h));
        dict->press(Clock::now());
        if (c.cancel) {
            std::this_thread::sleep_for(50ms);
            dict->cancel();
        }
        ASSERT_TRUE(wait_free()) << c.name;
        // Tracking is closed exactly once whatever the ending, cancelled dictations included,
        // whereas usage is recorded only when there is text.
        EXPECT_EQ(trackings.load(), 1) << c.name;
        EXPECT_EQ(issue, c.issue) << c.name;
        EXPECT_EQ(usages.load(), c.usages) << c.name;
        EXPECT_EQ(first_of(*sink, "formatting").has_value(), c.formatting) << c.name;
        auto done = first_of(*sink, "done");
        EXPECT_EQ(done.has_value(), !c.cancel) << c.name;
        if (done && !c.issue) {
            // « Bonjour à tous. » counts as three words.
            EXPECT_EQ(tracked_words, 3u) << c.name;
        } else if (done) {
            EXPECT_EQ((*done)["text"], "") << c.name;
            EXPECT_EQ((*done)["formatted"], false) << c.name;
            EXPECT_EQ(tracked_words, 0u) << c.name;
        }
    }
}

// A hook that throws must not leave the slot taken or the listener without its `done`. What is
// lost depends on where it throws: the popup and the usage figures are skipped, while a failure
// before the engine is chosen leaves the text empty.
TEST_F(Dictation, AThrowingHookStillEndsInDoneAndFreesTheSlot) {
    struct Case {
        std::string hook;
        std::string text;  // of `done`
    };
    const Case cases[] = {
        {"show_popup", "Bonjour à tous."},    // the session's: skipped, all goes on
        {"record_usage", "Bonjour à tous."},  // usage figures: skipped, the text kept
        {"note_user_activity", ""},           // before the placement: nothing transcribed
    };
    for (const auto& c : cases) {
        auto acting = std::make_shared<ActingSink>();
        std::atomic<bool> running_at_done{false};
        acting->act = [&](const std::string& type) {
            if (type == "done") running_at_done = dict->running();
        };
        sink = acting;
        use(speech_capture());
        // Takes the hooks that `use()` has just built, replaces one, and builds a second dictation
        // from them. The first one is never pressed.
        auto h = dict->hooks();
        auto boom = [] { throw std::runtime_error("panne"); };
        if (c.hook == "show_popup") h.show_popup = boom;
        if (c.hook == "record_usage")
            h.record_usage = [](std::uint64_t, const std::string&) {
                throw std::runtime_error("panne");
            };
        if (c.hook == "note_user_activity") h.note_user_activity = boom;
        make(h);
        cloud.set("audio.text", "bonjour à tous");
        cloud.set("chat.deltas", R"(["Bonjour à tous."])");
        dict->press(Clock::now());
        ASSERT_TRUE(wait_free()) << c.hook;
        auto types = types_of(*acting);
        EXPECT_EQ(count_of(types, "done"), 1u) << c.hook;
        // Once the slot is free the session has ended too: its `stopped` came before `done`.
        EXPECT_EQ(count_of(types, "stopped"), 1u) << c.hook;
        EXPECT_EQ(types.back(), "done") << c.hook;
        EXPECT_TRUE(running_at_done.load()) << c.hook;
        EXPECT_EQ((*first_of(*acting, "done"))["text"], c.text) << c.hook;
    }
}

// Calls the transcription of one segment directly, without a session. The kind separates a server
// that gave no answer at all, which is worth a retry, from one that answered badly, which is a
// failure.
TEST(Transcription, CloudOutcomes) {
    test::DataHome home;
    fakes::FakeCloud cloud;
    DictationTimings t;
    t.cloud_limit = 500ms;
    auto sink = std::make_shared<test::RecordingSink>();
    DictationHooks h;
    h.events = sink;
    auto s = settings::load_settings();
    s.remote_url = cloud.url() + "/v1";
    // The part after `install:` is sent in a header of its own and no Authorization goes with it,
    // as the last request shows below.
    s.remote_token = "install:abc";
    using K = TranscriptionOutcome::Kind;
    struct Case {
        std::string mode;
        K kind;
        std::string text;
    };
    const Case cases[] = {
        {"text", K::Text, "Bonjour"},
        {"text_not_string", K::Text, ""},
        {"error", K::Failed, "[quota] Quota atteint"},
        {"stall_headers", K::Retry, "Le serveur lumova est injoignable (connexion Internet ?)."},
        {"stall_body", K::Failed, "Réponse illisible : "},
        {"not_json", K::Failed, "Réponse illisible : "},
    };
    std::vector<float> samples(1600, 0.1f);
    for (const auto& c : cases) {
        cloud.set("audio.mode", c.mode);
        // Three times the 500 ms limit, so a stalled answer always runs into the time-out. Before
        // the headers that is a retry; in the middle of the body it is an unreadable answer.
        cloud.set("audio.stall_ms", "1500");
        auto out = transcribe_segment(samples, 3, nullptr, s, EngineKind::Remote, h, t.cloud_limit);
        EXPECT_EQ(out.kind, c.kind) << c.mode;
        // An expected text that ends in a colon and a space is only a beginning: the detail after
        // it is not fixed by the test.
        if (c.text.ends_with(": "))
            EXPECT_TRUE(out.text.starts_with(c.text)) << c.mode << " " << out.text;
        else
            EXPECT_EQ(out.text, c.text) << c.mode;
    }
    auto last = cloud.requests().back();
    EXPECT_EQ(last.header("x-lumova-install"), "abc");
    EXPECT_EQ(last.header("Authorization"), "");
    EXPECT_EQ(last.header("x-lumova-vocabulary"), "");
}

TEST(Transcription, ACloudAnswerTooLargeOrTooSlowFailsAndTheNextSegmentGoes) {
    constexpr std::uint64_t GiB = 1ull << 30;
    test::DataHome home;
    fakes::HostileServer hostile;
    DictationTimings t;
    t.cloud_limit = 500ms;
    auto s = settings::load_settings();
    s.remote_url = hostile.url() + "/v1";
    s.remote_token = "install:abc";
    using K = TranscriptionOutcome::Kind;
    // The answers are run in this order against the same server, with the fair one last, to show
    // that the bad ones leave nothing behind that spoils the next segment. The drip sends one byte
    // every 20 ms, about 25 bytes in 500 ms, so it is the time limit that ends it and not the size
    // limit.
    struct Case {
        const char* name;
        fakes::HostileAnswer answer;
        K kind;
        std::string text;
    } cases[] = {
        {"endless, compressed",
         {.head = R"({"text":")", .endless = true, .gzip = true},
         K::Failed,
         "Réponse trop longue : le serveur a envoyé plus de 1 Mio."},
        {"a refusal of 1 GiB",
         {.status = 500, .fill_bytes = GiB, .length = GiB},
         K::Failed,
         "Le serveur a refusé l'audio (500 Internal Server Error)."},
        {"a drip past the time-out",
         {.head = "{", .endless = true, .piece_bytes = 1, .pace_ms = 20},
         K::Failed,
         "Réponse illisible : "},
        {"a fair answer", {.head = R"({"text":"Bonjour"})"}, K::Text, "Bonjour"},
    };
    std::vector<float> samples(1600, 0.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile.answer("/v1/audio/transcriptions", c.answer);
        // Started just before the call, so the growth measured is that of reading the answer. A
        // result with the right text would still fail if the whole body had been held in memory.
        fakes::PeakMemory peak;
        peak.start();
        auto out =
            transcribe_segment(samples, 0, nullptr, s, EngineKind::Remote, {}, t.cloud_limit);
        EXPECT_LT(peak.growth(), fakes::bounded_growth);
        EXPECT_EQ(out.kind, c.kind);
        if (c.text.ends_with(": "))
            EXPECT_TRUE(out.text.starts_with(c.text)) << out.text;
        else
            EXPECT_EQ(out.text, c.text);
    }
}

// Once an error status has arrived, a body that is cut, slow or not JSON must not turn the refusal
// into an unreadable answer or a retry. The service's own message is used only when the error
// arrives whole.
TEST(Transcription, ACloudRefusalIsToldByItsStatusWhateverItsBody) {
    test::DataHome home;
    fakes::HostileServer hostile;
    auto s = settings::load_settings();
    s.remote_url = hostile.url() + "/v1";
    s.remote_token = "install:abc";
    using K = TranscriptionOutcome::Kind;
    // 61 bytes in all. The cut case keeps the first 30, which end inside the message, while the
    // announced length stays at 61. Sent whole, it becomes the code in brackets followed by the
    // message.
    const std::string start = R"({"error":{"message":"Service en maintenance","code":"panne"}})";
    struct Case {
        const char* name;
        fakes::HostileAnswer answer;
        K kind;
        std::string text;
    } cases[] = {
        {"a 503 cut 96 bytes short",
         {.status = 503, .head = std::string(104, ' '), .length = 200},
         K::Failed,
         "Le serveur a refusé l'audio (503 Service Unavailable)."},
        {"a 503 whose error is cut",
         {.status = 503, .head = start.substr(0, 30), .length = start.size()},
         K::Failed,
         "Le serveur a refusé l'audio (503 Service Unavailable)."},
        {"a 429 whose body stalls past the time limit",
         {.status = 429, .head = "{", .endless = true, .piece_bytes = 1, .pace_ms = 20},
         K::Failed,
         "Le serveur a refusé l'audio (429 Too Many Requests)."},
        {"a 502 in plain text",
         {.status = 502, .content_type = "text/html", .head = "<html>"},
         K::Failed,
         "Le serveur a refusé l'audio (502 Bad Gateway)."},
        // A whole error still gives the service's own message; a cut success stays unreadable.
        {"a whole 503",
         {.status = 503, .head = start},
         K::Failed,
         "[panne] Service en maintenance"},
        {"a 200 cut short",
         {.head = R"({"text":"Bon)", .length = 200},
         K::Failed,
         "Réponse illisible : "},
    };
    std::vector<float> samples(1600, 0.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile.answer("/v1/audio/transcriptions", c.answer);
        // The same 500 ms limit as in the other cloud tests; the 429 that drips a byte every 20 ms
        // outlasts it and is still told by its status.
        auto out = transcribe_segment(samples, 0, nullptr, s, EngineKind::Remote, {}, 500ms);
        EXPECT_EQ(out.kind, c.kind);
        if (c.text.ends_with(": "))
            EXPECT_TRUE(out.text.starts_with(c.text)) << out.text;
        else
            EXPECT_EQ(out.text, c.text);
    }
}

// Default settings and empty hooks give no local server to talk to. That is a retry and not a
// failure, so the audio is not written off while the engine is missing.
TEST(Transcription, LocalWithoutServerIsARetry) {
    auto out = transcribe_segment(std::vector<float>(10), 0, nullptr, settings::Settings{},
                                  EngineKind::Local, {}, DictationTimings{}.cloud_limit);
    EXPECT_EQ(out.kind, TranscriptionOutcome::Kind::Retry);
    EXPECT_EQ(out.text, "L'IA locale n'est pas prête.");
}

// The level is linear in decibels over a range of 60: 0.1 is −20 dB, so 1 − 20/60 = 0.6667, and
// 0.01 is −40 dB, so one third. From 0.001, −60 dB, it is 0, as it is with no measurement at all.
TEST(MicrophoneProblems, Thresholds) {
    EXPECT_FLOAT_EQ(level_of(std::nullopt), 0.0f);
    EXPECT_FLOAT_EQ(level_of(1.0f), 1.0f);
    EXPECT_NEAR(level_of(0.001f), 0.0f, 1e-6);
    EXPECT_NEAR(level_of(0.1f), 0.6667f, 1e-4);
    EXPECT_NEAR(level_of(0.01f), 1.0f / 3.0f, 1e-4);
    // The frame counts are 30 ms steps: the mute verdict needs 99 frames (2.97 s) and the
    // saturated one 33 (0.99 s). At 33 frames, 30 clipped ones (91 %) are enough and 29 (88 %) are
    // not.
    EXPECT_EQ(microphone_problem(98, 98, 0), std::nullopt);
    EXPECT_EQ(microphone_problem(99, 99, 0), MicrophoneProblem::Mute);
    EXPECT_EQ(microphone_problem(32, 0, 32), std::nullopt);
    EXPECT_EQ(microphone_problem(33, 0, 30), MicrophoneProblem::Saturated);
    EXPECT_EQ(microphone_problem(33, 0, 29), std::nullopt);
}

}  // namespace
}  // namespace lumova::dictation
