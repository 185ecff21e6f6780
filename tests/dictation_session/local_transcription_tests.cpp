// Local transcription against the llama-server stand-in of a ready engine, and the processing's
// engine switches between it and the fake cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "connectivity/connectivity.hpp"
#include "dictation_session/engine_transcription.hpp"
#include "dictation_session/session.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/support.hpp"
#include "settings/settings.hpp"
#include "util/encoding.hpp"

namespace lumova::dictation {
namespace {

using namespace std::chrono_literals;

TEST(LocalTranscription, StreamsDeltasAndSendsTheWav) {
    fakes::ReadyEngine f({.module = true});
    auto sink = std::make_shared<test::RecordingSink>();
    DictationHooks h;
    h.events = sink;
    // Three pieces, one of them split inside a word, show that the deltas are passed on as they
    // come and joined without added spaces.
    f.fake.push_answer({{"deltas", {"Bonj", "our à", " tous"}}});
    // A process-wide value, so it is compared with its state before the call. An equal value
    // passes too, as this check asks only that it never goes back.
    const auto used_before = llm::last_local_use_ms.load();
    auto out =
        transcribe_segment(std::vector<float>(48000, 0.1f), 2, f.engine.get(), settings::Settings{},
                           EngineKind::Local, h, DictationTimings{}.cloud_limit);
    // On failure the text holds the reason, which is why it is printed here.
    ASSERT_EQ(out.kind, TranscriptionOutcome::Kind::Text) << out.text;
    EXPECT_EQ(out.text, "Bonjour à tous");
    std::vector<std::string> deltas;
    for (const auto& e : sink->events())
        if (e.payload["type"] == "delta") {
            // The segment number given to the call, 2, has to come back in each delta, as that is
            // how a listener knows which segment the piece belongs to.
            EXPECT_EQ(e.payload["segment"], 2);
            deltas.push_back(e.payload["text"]);
        }
    EXPECT_EQ(deltas, (std::vector<std::string>{"Bonj", "our à", " tous"}));
    EXPECT_GE(llm::last_local_use_ms.load(), used_before);
    auto bodies = f.chat_bodies();
    // Calling back() on an empty list would be undefined.
    ASSERT_FALSE(bodies.empty());
    // The last request is the one to check, because the start of the engine may have sent some of
    // its own.
    const auto& body = bodies.back();
    EXPECT_EQ(body["max_tokens"], 62);
    EXPECT_EQ(body["messages"][0]["content"][1]["input_audio"]["format"], "wav");
}

TEST(LocalTranscription, ARefusalIsFinal) {
    fakes::ReadyEngine f;  // no audio module: the server refuses the audio part
    // The hooks are left empty, so the failure has to be reported through the outcome and not
    // through events.
    auto out =
        transcribe_segment(std::vector<float>(1600, 0.1f), 0, f.engine.get(), settings::Settings{},
                           EngineKind::Local, {}, DictationTimings{}.cloud_limit);
    EXPECT_EQ(out.kind, TranscriptionOutcome::Kind::Failed);
    EXPECT_FALSE(out.text.empty());
}

TEST(LocalTranscription, RefusalsAndABrokenStreamAreFinal) {
    fakes::ReadyEngine f({.module = true});
    using K = TranscriptionOutcome::Kind;
    struct Case {
        std::string name;
        nlohmann::json answer;
        K kind;
        std::string text;  // a text ending in ": " is a prefix
    };
    // The first row is a plain success, which shows that the failures after it come from the
    // scripted answers and not from the setup. A refusal shows the server's own message when its
    // body is JSON that has one, and otherwise a sentence built from the status. A stream cut
    // after its first piece is a failure, and the text already received is not returned as a
    // result.
    const Case cases[] = {
        {"deltas", {{"deltas", {"un ", "deux"}}}, K::Text, "un deux"},
        {"refused with the server's message",
         {{"error",
           {{"status", 500},
            {"body", R"({"error":{"code":500,"message":"Modèle en panne","type":"server_error"}})"},
            {"content_type", "application/json"}}}},
         K::Failed,
         "Modèle en panne"},
        {"refused without JSON",
         {{"error", {{"status", 503}, {"body", "occupé"}, {"content_type", "text/plain"}}}},
         K::Failed,
         "Le modèle a refusé la requête (503 Service Unavailable)."},
        {"cut after one piece",
         {{"deltas", {"un ", "deux ", "trois"}}, {"break_after", 1}},
         K::Failed,
         "Réponse interrompue : "},
    };
    for (const auto& c : cases) {
        // One answer is scripted for each call, so a hidden second attempt would not meet the same
        // failure and the outcome could differ.
        f.fake.push_answer(c.answer);
        auto out = transcribe_segment(std::vector<float>(16000, 0.1f), 0, f.engine.get(),
                                      settings::Settings{}, EngineKind::Local, {},
                                      DictationTimings{}.cloud_limit);
        EXPECT_EQ(out.kind, c.kind) << c.name << ": " << out.text;
        if (c.text.ends_with(": "))
            EXPECT_TRUE(out.text.starts_with(c.text)) << c.name << ": " << out.text;
        else
            EXPECT_EQ(out.text, c.text) << c.name;
    }
}

// A 220 Hz sine with an amplitude of 0.3, one second at 16 kHz. It gives the same samples on each
// call, so a test can build it again to compare with what was sent, and it stays well inside the
// range where the encoder would clamp.
Segment one_second_of_speech() {
    Segment out(16000);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 16000.0f);
    return out;
}

// A measured local speed that makes the automatic placement choose this computer.
settings::LocalSpeed fast_local_speed() {
    settings::LocalSpeed v;
    v.tokens_per_second = 500;
    v.read_tokens_per_second = 5000;
    // The model name and the number of samples come from the engine's constants, so the record
    // still qualifies if either of them changes.
    v.model = std::string(llm::speed_model_name);
    for (std::size_t i = 0; i < llm::min_speed_samples; ++i)
        v.samples.push_back({500.0, 5000.0, 1.0, 1});
    return v;
}

TEST(Processing, EngineSwitchesAndFailures) {
    fakes::ReadyEngine f({.module = true});
    fakes::FakeCloud cloud;
    DictationTimings t;
    t.cloud_limit = 1500ms;  // the stalled cloud answers nothing within it: a retry
    // Longer than the 1500 ms limit above, so the client gives up before the cloud answers.
    cloud.set("audio.stall_ms", "4000");
    // A switch adds its own sentence to this text, while a failure without a switch shows it
    // alone.
    const std::string cloud_down = "Le serveur lumova est injoignable (connexion Internet ?).";
    struct Case {
        std::string name;
        settings::EngineMode mode;
        bool local_running, local_placed, module_ok;
        std::string audio_mode;           // the fake cloud's transcription answer
        std::vector<std::string> events;  // without `delta`
        std::string message;              // of `notice` or `error`
        std::string done;
        std::size_t local_chats, cloud_audio;
    };
    using M = settings::EngineMode;
    // The second "engine" announces the one switched to. The failed attempt leaves no "segment"
    // event, so the two segments appear once each.
    const std::vector<std::string> switched = {"engine",  "notice",     "engine", "segment",
                                               "segment", "formatting", "done"};
    // A cloud that stalls is replaced in automatic mode, but one that answers with a refusal is
    // not, and a forced mode stays where it is. Three local chats are two transcriptions and one
    // formatting; the single cloud request beside them is the attempt that stalled, since the
    // second segment goes straight to the local engine. Failed rows still end in "done", with an
    // empty text.
    const Case cases[] = {
        {"cloud stalls, switch to this computer", M::Auto, true, false, true, "stall_headers",
         switched, cloud_down + " Transcription sur cet ordinateur.", "Bonjour à tous.", 3, 1},
        {"cloud stalls, module missing after the switch",
         M::Auto,
         true,
         false,
         false,
         "stall_headers",
         {"engine", "notice", "engine", "done"},
         cloud_down + " Transcription sur cet ordinateur.",
         "",
         0,
         1},
        {"cloud forced and stalling",
         M::Remote,
         true,
         false,
         true,
         "stall_headers",
         {"engine", "error", "done"},
         cloud_down,
         "",
         0,
         1},
        {"cloud refuses: no switch",
         M::Auto,
         true,
         false,
         true,
         "error",
         {"engine", "error", "done"},
         "[quota] Quota atteint",
         "",
         0,
         1},
        {"local not running, switch to the cloud", M::Auto, false, true, true, "text", switched,
         "L'IA locale n'est pas prête. Transcription par l'IA cloud, en France.",
         "Bonjour, bonjour.", 0, 2},
        {"local forced and not running",
         M::Local,
         false,
         false,
         true,
         "text",
         {"engine", "error", "done"},
         "L'IA locale n'est pas prête.",
         "",
         0,
         0},
    };
    // The cloud's address and key as a deployment gives them.
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
    for (const auto& c : cases) {
        // Each case its own flag: a retry's probe of an earlier case may have found the cloud down.
        auto conn = std::make_shared<connectivity::Connectivity>(connectivity::Reporting{});
        llm::set_phase(llm::EnginePhase::Ready);
        // The settings saved by the previous row are loaded again, so each field that a row varies
        // has to be set here, including clearing the local speed.
        auto s = settings::load_settings();
        s.engine_mode = c.mode;
        s.remote_url = cloud.url() + "/v1";
        s.remote_token = "jeton";
        s.local_speed = c.local_placed ? std::optional(fast_local_speed()) : std::nullopt;
        ASSERT_TRUE(settings::save_settings(s));
        cloud.set("audio.mode", c.audio_mode);
        cloud.set("audio.text", "bonjour");
        // The formatting uses the cloud's chat answer, so this is the text "done" carries in the
        // row that ends on the cloud, whatever the transcriptions said.
        cloud.set("chat.deltas", R"(["Bonjour, bonjour."])");
        const auto cloud_before = cloud.count("/v1/audio/transcriptions");
        const auto local_before = f.chat_bodies().size();
        // Two transcriptions and a formatting, answered in turn by the stand-in.
        const std::vector<nlohmann::json> answers = {{{"deltas", {"bonj", "our"}}},
                                                     {{"deltas", {"à tous"}}},
                                                     {{"deltas", {"Bonjour à tous."}}}};
        // Only as many answers as the row should use: one left in the queue would be served to the
        // next row.
        for (std::size_t i = 0; i < c.local_chats; ++i) f.fake.push_answer(answers[i]);

        auto sink = std::make_shared<test::RecordingSink>();
        std::atomic<int> modules{0};
        DictationHooks h;
        h.events = sink;
        // The hooks hold the connectivity object by shared pointer, so a probe that still runs
        // when the row ends does not lose it through them.
        h.offline = [conn] { return conn->is_offline(); };
        h.start_connectivity_probe = [conn] { conn->start_connectivity_probe(); };
        llm::Engine* engine = c.local_running ? f.engine.get() : nullptr;
        // The empty owner makes a shared pointer that does not own the engine, so releasing it
        // deletes nothing and the fixture has to outlive the dictation. With a null engine the
        // result is a null pointer, which is how a row says that nothing runs locally.
        h.engine = [engine] {
            return std::shared_ptr<llm::Engine>(std::shared_ptr<void>{}, engine);
        };
        h.ensure_audio_module = [&modules, ok = c.module_ok] {
            ++modules;
            return ok;
        };
        auto dictation = std::make_shared<Dictation>(h, t);
        // process() runs on this thread, so both segments are queued first and the sender is
        // destroyed before the call. The closed channel marks the end of the recording; with the
        // sender still open, the call would wait for another segment.
        auto [tx, rx] = util::channel<Segment>();
        tx.send(one_second_of_speech());
        tx.send(one_second_of_speech());
        { auto closing = std::move(tx); }
        dictation->process(std::move(rx), std::make_shared<std::atomic<bool>>(false));

        std::vector<std::string> types;
        std::optional<nlohmann::ordered_json> notice_or_error, done, first_delta;
        for (const auto& e : sink->events()) {
            const std::string type = e.payload["type"];
            // Deltas are left out of the list because their number depends on how an answer is cut
            // into pieces.
            if (type == "delta") {
                if (!first_delta) first_delta = e.payload;
                continue;
            }
            types.push_back(type);
            // Keeps the first of the two kinds, the one that explains the failed attempt.
            if ((type == "notice" || type == "error") && !notice_or_error)
                notice_or_error = e.payload;
            if (type == "done") done = e.payload;
        }
        EXPECT_EQ(types, c.events) << c.name;
        ASSERT_TRUE(notice_or_error) << c.name;
        EXPECT_EQ((*notice_or_error)["message"], c.message) << c.name;
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ((*done)["text"], c.done) << c.name;
        EXPECT_EQ((*done)["formatted"], !c.done.empty()) << c.name;
        // A retry comes before any text: the first delta is the retried segment's.
        if (first_delta) EXPECT_EQ((*first_delta)["segment"], 0) << c.name;
        const auto bodies = f.chat_bodies();
        EXPECT_EQ(bodies.size() - local_before, c.local_chats) << c.name;
        // Each local transcription carries the segment itself, within one 16-bit step.
        for (std::size_t i = local_before; i < bodies.size(); ++i) {
            const auto& content = bodies[i]["messages"][0]["content"];
            if (!content.is_array() || content.size() < 2) continue;  // the formatting
            auto wav = util::base64_decode(content[1]["input_audio"]["data"].get<std::string>());
            ASSERT_TRUE(wav) << c.name;
            // 44 bytes of header and 32000 of samples. Checked before the loop below, which copies
            // from the bytes without testing their length.
            ASSERT_EQ(wav->size(), 44 + 2 * 16000u) << c.name;
            const auto expected = one_second_of_speech();
            for (std::size_t k = 0; k < expected.size(); ++k) {
                std::int16_t v;
                std::memcpy(&v, wav->data() + 44 + 2 * k, 2);
                // The encoder cuts towards zero instead of rounding, so a sample can be off by
                // nearly a whole step and half a step of tolerance would be too tight.
                ASSERT_NEAR(v / 32767.0f, expected[k], 1.0f / 32767.0f) << c.name << " " << k;
            }
        }
        // A request given up on may be recorded by the stand-in a moment later.
        const auto sent = [&] { return cloud.count("/v1/audio/transcriptions") - cloud_before; };
        // Waits up to 3 seconds, but only while requests are missing; one too many shows in the
        // comparison that follows.
        for (int i = 0; i < 300 && sent() < c.cloud_audio; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sent(), c.cloud_audio) << c.name;
    }
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_API_TOKEN");
}

// A cloud token as a deployment gives it: a user with access, so no sign-up request comes
// instead of the dictation.
struct CloudToken {
    // The variable is set for the life of the object, so it is also removed when an assertion
    // leaves the test early. The object needs a name in the test: a temporary would unset the
    // variable at once.
    CloudToken() { ::setenv("LUMOVA_API_TOKEN", "jeton", 1); }
    ~CloudToken() { ::unsetenv("LUMOVA_API_TOKEN"); }
};

// The dictation is handed no settings, so the mode has to be saved before it runs. Loading first
// keeps the other fields as they were, and false means that the save failed.
bool save_local_mode() {
    auto s = settings::load_settings();
    s.engine_mode = settings::EngineMode::Local;
    return settings::save_settings(s).has_value();
}

// Dictation hooks on the stand-in's engine, its audio module present, events to `sink`.
DictationHooks local_hooks(fakes::ReadyEngine& f, std::shared_ptr<test::RecordingSink> sink) {
    DictationHooks h;
    h.events = std::move(sink);
    // Holds a plain pointer to the fixture's engine, so the fixture must outlive the hooks. No
    // capture is set: tests that call process() feed it segments themselves, and the one that
    // records adds its own.
    h.engine = [e = f.engine.get()] {
        return std::shared_ptr<llm::Engine>(std::shared_ptr<void>{}, e);
    };
    h.ensure_audio_module = [] { return true; };
    return h;
}

// A segment cleaned to nothing still has its `segment` event and its index; the text comes from
// the others alone.
TEST(Processing, ASegmentCleanedToNothingTakesAnIndexAndAddsNoText) {
    fakes::ReadyEngine f({.module = true});
    CloudToken token;
    llm::set_phase(llm::EnginePhase::Ready);
    ASSERT_TRUE(save_local_mode());
    // Answers are used in the order they are pushed, so this one goes to segment 0. It is a
    // subtitle credit, the kind of line speech models can produce without any such words being
    // spoken, and the clean-up removes all of it.
    f.fake.push_answer({{"deltas", {"Sous-titres réalisés par la communauté d'Amara.org"}}});
    f.fake.push_answer({{"deltas", {"bonjour à tous"}}});
    auto sink = std::make_shared<test::RecordingSink>();
    auto dictation = std::make_shared<Dictation>(local_hooks(f, sink));
    auto [tx, rx] = util::channel<Segment>();
    tx.send(one_second_of_speech());
    tx.send(one_second_of_speech());
    { auto closing = std::move(tx); }
    dictation->process(std::move(rx), std::make_shared<std::atomic<bool>>(false));
    std::vector<nlohmann::ordered_json> segments;
    std::optional<nlohmann::ordered_json> done;
    for (const auto& e : sink->events()) {
        if (e.payload["type"] == "segment") segments.push_back(e.payload);
        if (e.payload["type"] == "done") done = e.payload;
    }
    // The entries are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0]["segment"], 0);
    EXPECT_EQ(segments[0]["text"], "");
    EXPECT_EQ(segments[1]["segment"], 1);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["text"], segments[1]["text"]);
    EXPECT_EQ((*done)["formatted"], true);
}

// The cancel flag is read for the last time when the segments end: a cancel during the
// formatting is not seen and the dictation ends with `done`.
TEST(Processing, ACancelDuringTheFormattingStillEndsInDone) {
    fakes::ReadyEngine f({.module = true});
    CloudToken token;
    llm::set_phase(llm::EnginePhase::Ready);
    ASSERT_TRUE(save_local_mode());
    f.fake.push_answer({{"deltas", {"bonjour à tous"}}});
    f.fake.push_answer({{"hold_until", "formatting-go"}});  // the paragraph, once released
    auto sink = std::make_shared<test::RecordingSink>();
    auto dictation = std::make_shared<Dictation>(local_hooks(f, sink));
    auto [tx, rx] = util::channel<Segment>();
    tx.send(one_second_of_speech());
    { auto closing = std::move(tx); }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // process() blocks until the dictation ends, so it needs its own thread while the test waits
    // for the formatting and sets the flag. The lambda is mutable because the receiver is moved
    // out of it.
    std::thread processing([dictation, rx = std::move(rx), cancel]() mutable {
        dictation->process(std::move(rx), cancel);
    });
    auto has = [&](const std::string& type) {
        for (const auto& e : sink->events())
            if (e.payload["type"] == type) return true;
        return false;
    };
    // Waits up to 20 seconds for the formatting to begin. Setting the flag earlier could fall
    // while segments are still being read, where a cancel does count.
    for (int i = 0; i < 2000 && !has("formatting"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(has("formatting"));
    // Set before the answer is released, so the formatting is certainly still waiting when the
    // cancel arrives.
    cancel->store(true);
    f.fake.release("formatting-go");
    processing.join();
    std::optional<nlohmann::ordered_json> done;
    for (const auto& e : sink->events())
        if (e.payload["type"] == "done") done = e.payload;
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["text"], "bonjour à tous");
    // The held answer is used as usual, so the text counts as formatted in spite of the cancel.
    EXPECT_EQ((*done)["formatted"], true);
}

// Half a second of zeros, the given speech, then zeros until the session stops the capture.
CaptureStarter speech_capture(std::vector<float> speech) {
    return [speech = std::move(speech)](util::Sender<SampleBlock> samples,
                                        util::Sender<CaptureResult> results,
                                        std::optional<std::string>, Flag stop) mutable {
        // The thread is detached and owns its copy of the speech, both senders and the stop flag,
        // so it can go on after the starter returns. Only the flag ends it, and the senders close
        // with it.
        std::thread([speech, samples = std::move(samples), results = std::move(results),
                     stop]() mutable {
            // The microphone is reported before the first block, so the session knows its source
            // by the time samples arrive.
            results.send(Microphone{"test_source", "Micro de test"});
            std::vector<float> fed(8000, 0.0f);
            fed.insert(fed.end(), speech.begin(), speech.end());
            // Blocks of 480 samples, 30 ms at 16 kHz. A shorter remainder would be dropped, but
            // half a second of zeros and one second of speech make 24000 samples, exactly 50
            // blocks.
            for (std::size_t at = 0; at + 480 <= fed.size(); at += 480)
                samples.send(SampleBlock(fed.begin() + at, fed.begin() + at + 480));
            // The silence after the speech lets the session find the end by itself. Each 30 ms
            // block is followed by a pause of 2 ms, so the silence passes much faster than in real
            // time.
            while (!stop->load()) {
                samples.send(SampleBlock(480, 0.0f));
                std::this_thread::sleep_for(2ms);
            }
        }).detach();
    };
}

// A whole dictation on this computer: recorded, transcribed by the stand-in, then formatted by
// it with nothing scripted for the formatting, so the paragraph comes back as it went.
TEST(LocalDictation, EndsInDoneWithTheUnscriptedFormattingKept) {
    fakes::ReadyEngine f({.module = true});
    CloudToken token;
    llm::set_phase(llm::EnginePhase::Ready);
    auto s = settings::load_settings();
    s.engine_mode = settings::EngineMode::Local;
    s.dictation_silence = settings::DictationSilence::Short;
    ASSERT_TRUE(settings::save_settings(s));
    DictationTimings t;
    t.raise_delay = 10ms;
    // The spoken words "nouveau paragraphe" become an empty line in the dictated text, and they
    // arrive in a different delta from the words that follow them.
    f.fake.push_answer({{"deltas", {"bonjour à tous, nouveau paragraphe ", "réunion jeudi"}}});

    auto sink = std::make_shared<test::RecordingSink>();
    DictationHooks h = local_hooks(f, sink);
    auto speech = one_second_of_speech();
    h.start_capture = speech_capture(speech);
    auto dictation = std::make_shared<Dictation>(h, t);
    const auto before = f.chat_bodies().size();  // the start's own requests
    // The only press of the test: the recording has to end through the silence after the speech,
    // not through a second press.
    dictation->press(Clock::now());
    bool freed = false;
    // Leaves the loop as soon as the dictation is no longer running, or gives up after about 20
    // seconds with `freed` still false.
    for (int i = 0; i < 2000 && !(freed = !dictation->running()); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(freed);

    std::vector<std::string> types;
    std::optional<nlohmann::ordered_json> done, formatting;
    for (const auto& e : sink->events()) {
        const std::string type = e.payload["type"];
        // The number of these events depends on the audio blocks and on how the answer is cut, so
        // they are kept out of the order being checked.
        if (type == "level" || type == "delta") continue;
        types.push_back(type);
        if (type == "done") done = e.payload;
        if (type == "formatting") formatting = e.payload;
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(formatting);
    EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 1);
    // Together with the count above, this proves that "done" comes once and that none of the
    // events kept here follows it.
    EXPECT_EQ(types.back(), "done");
    // Two paragraphs around the spoken one: two formatting requests, each carrying its
    // paragraph; their unscripted answers were those paragraphs, which pass the word check, so
    // the dictation counts as formatted and the empty line stays.
    const std::string dictated = (*formatting)["text"];
    const auto blank = dictated.find("\n\n");
    // Without this stop, npos + 2 would wrap round to 1 and the second paragraph would be cut from
    // the wrong place.
    ASSERT_NE(blank, std::string::npos) << dictated;
    const auto bodies = f.chat_bodies();
    // One transcription, then one formatting request for each of the two paragraphs, in the order
    // of the text. The transcription is at `before`, so the paragraphs are at the next two places.
    ASSERT_EQ(bodies.size(), before + 3);
    EXPECT_EQ(bodies[before + 1]["messages"][1]["content"],
              "<texte>\n" + dictated.substr(0, blank) + "\n</texte>");
    EXPECT_EQ(bodies[before + 2]["messages"][1]["content"],
              "<texte>\n" + dictated.substr(blank + 2) + "\n</texte>");
    // Compared first with the text announced when the formatting began, which shows that nothing
    // was changed, and then with the literal, which shows that the spoken command was applied.
    EXPECT_EQ((*done)["text"], dictated);
    EXPECT_EQ((*done)["text"], "bonjour à tous,\n\nréunion jeudi");
    EXPECT_EQ((*done)["formatted"], true);
}

}  // namespace
}  // namespace lumova::dictation
