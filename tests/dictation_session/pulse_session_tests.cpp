// Dictations and microphone tests against a private PulseAudio server of each test: spoken
// French from espeak-ng through a pipe source, a killed stream, a killed or frozen server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/dictation_commands.hpp"
#include "dictation/audio.hpp"
#include "dictation_events.hpp"
#include "dictation_session/session.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/pulse/private_pulse.hpp"
#include "llm/support.hpp"
#include "media/recording.hpp"
#include "settings/settings.hpp"
#include "util/process.hpp"

namespace lumova::dictation {
namespace testing {
// A shell handle that holds state only (no windows, no loop), for the rows that read it.
shell::App state_only_app();
// The result has two levels: nullopt means the dispatcher took no command of this name, and an
// unexpected inside means the command answered with an error or gave no answer in time. That is
// why callers check both `first` and `*first`.
std::optional<commands::CommandResult> run_command(const shell::App& app, const std::string& name,
                                                   shell::Json args = shell::Json::object());
}  // namespace testing
namespace {

using namespace std::chrono_literals;

// French speech at 16 kHz mono, spoken by espeak-ng and resampled by sox.
std::vector<float> speak_french(const std::string& ssml) {
    // A tool that cannot be run or exits non-zero gives an empty vector, so callers assert on the
    // size before feeding anything.
    util::Command speak;
    // With -m espeak-ng reads the text as SSML, so the break tags become real pauses instead of
    // being spoken; --stdout sends the WAV to the pipe.
    speak.argv = {"espeak-ng", "-v", "fr", "-m", "--stdout", ssml};
    auto wav = util::run_process(speak);
    if (!wav || wav->status != 0) return {};
    util::Command resample;
    // The output is headerless 32-bit floats, so its bytes can be copied straight into a float
    // vector below.
    resample.argv = {"sox", "-t",    "wav", "-", "-t", "raw",
                     "-r",  "16000", "-c",  "1", "-e", "floating-point",
                     "-b",  "32",    "-"};
    auto raw = util::run_process(resample, wav->out);
    if (!raw || raw->status != 0) return {};
    // The division drops an incomplete last sample, and the memcpy size comes from the vector, so
    // the copy never runs past either buffer.
    std::vector<float> samples(raw->out.size() / sizeof(float));
    std::memcpy(samples.data(), raw->out.data(), samples.size() * sizeof(float));
    return samples;
}

// Each segment of the utterance ends on a pause of 1.5 s.
constexpr const char* kThreeSentences =
    "<speak>Bonjour, je voudrais prendre un rendez-vous avec le service comptable pour la "
    "semaine prochaine.<break time=\"1500ms\"/>Merci de me rappeler avant jeudi, si possible en "
    "fin de matinée.<break time=\"1500ms\"/>Nous parlerons du budget de l'année.</speak>";
// With no break inside, this text is expected to reach the cloud as a single segment; two tests
// count exactly one WAV.
constexpr const char* kOneSentence =
    "<speak>Merci de me rappeler avant jeudi, si possible en fin de matinée.</speak>";

using test_events::first_of;
using test_events::types_of;

// Polls every 10 ms and looks once more after the limit, so a condition that came true during the
// last sleep still counts. The predicate runs on the calling thread and may be called many times.
template <class P>
bool wait_until(P pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// The samples of a WAV body, decoded by the program's own media reader.
std::vector<float> decode_wav(const std::string& body, const std::filesystem::path& dir) {
    const auto path = dir / "segment.wav";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it. Each call overwrites the same file.
    std::ofstream(path, std::ios::binary).write(body.data(), std::streamsize(body.size()));
    std::vector<float> out;
    auto track = media::open_audio_track(path.string());
    // A body the reader cannot open gives an empty vector, which the caller's assertion catches.
    if (!track) return out;
    media::decode_audio_16k(*track, [&](std::span<const float> block) {
        out.insert(out.end(), block.begin(), block.end());
        return true;
    });
    return out;
}

// Where `part` sits in `whole` at or after `from`, each sample within one 16-bit step of the
// WAV's scale (full scale written as 32767, read back over 32768: at most one more step).
std::optional<std::size_t> excerpt_at(const std::vector<float>& whole,
                                      const std::vector<float>& part, std::size_t from) {
    constexpr float step = 2.0f / 32768.0f;
    // Leading near-silence would match in many places, so the search compares from the first
    // sample of at least 4 * step, about 0.00024. `k` is its index within the part.
    std::size_t k = 0;  // the first sound of the part anchors the search
    while (k < part.size() && std::fabs(part[k]) < 4 * step) ++k;
    // A part with no sound above that threshold has no anchor and counts as not found, as does a
    // part longer than the whole.
    if (k == part.size() || part.size() > whole.size()) return std::nullopt;
    // The bound is written as a sum because `whole.size() - part.size()` on unsigned sizes would
    // wrap if the part were longer. A `from` too near the end simply skips the loop.
    for (std::size_t o = from; o + part.size() <= whole.size(); ++o) {
        // One comparison at the anchor rejects an offset cheaply; only offsets that pass pay for
        // the full sample-by-sample check.
        if (std::fabs(whole[o + k] - part[k]) > step) continue;
        bool all = true;
        for (std::size_t i = 0; i < part.size() && all; ++i)
            all = std::fabs(whole[o + i] - part[i]) <= step;
        if (all) return o;
    }
    return std::nullopt;
}

// Each test gets a fresh fixture with its own server, cloud and dictation. Members are destroyed
// in reverse order, so the shell handle and the fixture's hold on the dictation go before the fake
// cloud and the sound server they rely on.
class PulseDictation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pulseaudio", "pactl", "espeak-ng", "sox"})
            ASSERT_TRUE(util::find_in_path(tool)) << tool << " is not installed";
        ASSERT_TRUE(pulse.ready());
        // Short limits let the frozen-server test reach its error quickly. They are set through a
        // free function, not on the fixture, so TearDown has to set them back for the tests that
        // follow.
        set_sound_limits({500ms, 500ms});
        timings.raise_delay = 10ms;
        sink = std::make_shared<test::RecordingSink>();
        make();
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        // Loads the settings and changes only the fields the tests depend on; tests needing
        // another silence setting repeat this load, change and save before they press.
        auto s = settings::load_settings();
        s.engine_mode = settings::EngineMode::Remote;
        s.remote_url = cloud.url() + "/v1";
        s.remote_token = "jeton";
        s.dictation_silence = settings::DictationSilence::Medium;
        s.microphone = std::nullopt;
        ASSERT_TRUE(settings::save_settings(s));
    }
    void TearDown() override {
        // The frozen-server test leaves the server stopped by SIGSTOP. It must be resumed first,
        // because nothing below can get an answer from a stopped process. On a running server the
        // signal changes nothing.
        pulse.signal(SIGCONT);
        // The dictation works on other threads, so the environment is cleared only once it has
        // ended. This is an EXPECT so that the remaining cleanup still runs after a timeout.
        EXPECT_TRUE(wait_until([this] { return !dict->running(); }, 20s));
        commands::stop_running_mic_test();
        set_sound_limits({});
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    // The dictation with the fixture's sink and timings, held by the fixture's shell handle.
    void make() {
        // Reads `timings` at the time of the call, so a test that changes a timing must call
        // make() again before it starts anything.
        DictationHooks h;
        h.events = sink;
        dict = std::make_shared<Dictation>(h, timings);
        app.manage(dict);
    }
    // Keeps only the transcription uploads, one per segment, in the order the fake cloud lists
    // them; the chat requests for formatting are left out.
    std::vector<std::string> wav_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.path == "/v1/audio/transcriptions") out.push_back(r.body);
        return out;
    }

    test::DataHome home;
    fakes::PrivatePulse pulse;
    fakes::FakeCloud cloud;
    std::shared_ptr<test::RecordingSink> sink;
    DictationTimings timings;
    std::shared_ptr<Dictation> dict;
    shell::App app = testing::state_only_app();
};

// Follows one dictation from start to its own end: three spoken sentences, three uploads, one
// formatted text. The uploaded sound is then looked up in the fed sound.
TEST_F(PulseDictation, SpokenSentencesEndInDoneWithEveryWavAnExcerptOfTheFedSound) {
    auto speech = speak_french(kThreeSentences);
    // More than 80,000 samples, that is five seconds at 16 kHz, so a cut-off synthesis fails here
    // and not later as a puzzling segment count.
    ASSERT_GT(speech.size(), 16000u * 5);
    std::vector<float> fed(16000 / 2, 0.0f);  // half a second before speaking
    fed.insert(fed.end(), speech.begin(), speech.end());
    // The fake cloud gives every segment the same transcript, and the chat answer supplies the
    // final text, so "done" must carry the chat text and not the joined transcripts.
    cloud.set("audio.text", "phrase");
    cloud.set("chat.deltas", R"(["Phrase, phrase, phrase."])");
    dict->press(Clock::now());
    // Fed once the stream records (then zeros: the medium silence ends the dictation).
    ASSERT_TRUE(wait_until([&] { return first_of(*sink, "microphone").has_value(); }, 5s));
    pulse.feed(fed);
    // Nothing here calls finish(): the dictation has to end by itself on the silence after the
    // speech, which the "silence" flag below confirms.
    ASSERT_TRUE(wait_until([this] { return !dict->running(); }, 40s));

    auto types = types_of(*sink);
    // Gives the position of the first event of a type, so the checks below compare first
    // occurrences; later "segment" events do not matter to them.
    auto pos = [&](const std::string& t) {
        return std::find(types.begin(), types.end(), t) - types.begin();
    };
    EXPECT_LT(pos("start"), pos("microphone"));
    EXPECT_LT(pos("microphone"), pos("micOpen"));
    EXPECT_LT(pos("micOpen"), pos("stopped"));
    EXPECT_LT(pos("engine"), pos("segment"));
    EXPECT_LT(pos("segment"), pos("formatting"));
    EXPECT_EQ(types.back(), "done");
    EXPECT_EQ((*first_of(*sink, "microphone"))["name"], "Micro_privé");
    EXPECT_EQ((*first_of(*sink, "stopped"))["silence"], true);
    EXPECT_EQ((*first_of(*sink, "done"))["text"], "Phrase, phrase, phrase.");

    // What the sound server delivered: the fed samples, unchanged and in order (the zeros
    // played after them included).
    auto played = fed;
    // Adds 160,000 zeros, ten seconds at 16 kHz. The last segment may reach into the silence after
    // the speech and could not be found in the fed samples alone.
    played.resize(fed.size() + 10 * 16000, 0.0f);
    auto bodies = wav_bodies();
    // Two pauses of 1.5 s split the speech into three segments.
    ASSERT_EQ(bodies.size(), 3u);
    std::size_t from = 0;
    for (const auto& body : bodies) {
        auto samples = decode_wav(body, home.root());
        ASSERT_FALSE(samples.empty());
        auto at = excerpt_at(played, samples, from);
        ASSERT_TRUE(at) << "a segment that is no excerpt of the fed sound";
        // The next search starts halfway through this match, so segments must come in order but
        // may overlap a little. A match at 8000 with 32,000 samples ends at 40,000, and the next
        // one is sought from 24,000.
        from = *at + samples.size() / 2;
    }
}

TEST_F(PulseDictation, AKilledStreamKeepsWhatWasSaid) {
    // With silence detection off, only the killed stream can end this dictation, so "stopped" must
    // report silence as false.
    auto s = settings::load_settings();
    s.dictation_silence = settings::DictationSilence::Never;
    ASSERT_TRUE(settings::save_settings(s));
    auto speech = speak_french(kOneSentence);
    ASSERT_FALSE(speech.empty());
    cloud.set("audio.text", "merci de me rappeler");
    cloud.set("chat.deltas", R"(["Merci de me rappeler."])");
    dict->press(Clock::now());
    ASSERT_TRUE(wait_until([&] { return first_of(*sink, "microphone").has_value(); }, 5s));
    pulse.feed(speech);
    // An empty pipe only means the server has read the samples; the sleep that follows gives it
    // time to pass the last of them to the stream before the kill.
    ASSERT_TRUE(wait_until([&] { return pulse.pending() == 0; }, 20s));
    std::this_thread::sleep_for(300ms);
    // The dictation's record stream, killed on the server's side.
    auto outputs = pulse.pactl({"list", "short", "source-outputs"});
    ASSERT_FALSE(outputs.empty());
    // The private server carries only this dictation's stream, so the first line is the right one,
    // and its text up to the first tab is the stream's index.
    pulse.cli("kill-source-output " + outputs.substr(0, outputs.find('\t')));
    ASSERT_TRUE(wait_until([this] { return !dict->running(); }, 20s));
    EXPECT_EQ((*first_of(*sink, "stopped"))["silence"], false);
    EXPECT_EQ((*first_of(*sink, "done"))["text"], "Merci de me rappeler.");
    EXPECT_EQ(wav_bodies().size(), 1u);
    EXPECT_FALSE(pulse.pactl({"info"}).empty());  // the stream went, not the server
}

// The number in the first column of the `pactl list short` line naming `name`.
std::string short_index(const std::string& listing, const std::string& name) {
    // Returns the first line that contains the name anywhere, cut at its first tab: a line "7",
    // tab, "lumova_spare" gives "7". No match gives an empty string, so callers assert before
    // using it.
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        // The last line may lack a newline; it then runs to the end of the listing, and the step
        // past it ends the loop.
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        if (line.find(name) != std::string::npos) return line.substr(0, line.find('\t'));
        at = end + 1;
    }
    return {};
}

// The microphone goes away mid-dictation: the server moves the record stream to the source that
// is left and recording goes on; the stream killed then ends it with what was said.
TEST_F(PulseDictation, AnUnloadedSourceThenAKilledStreamKeepWhatWasSaid) {
    auto s = settings::load_settings();
    s.dictation_silence = settings::DictationSilence::Never;
    ASSERT_TRUE(settings::save_settings(s));
    auto speech = speak_french(kOneSentence);
    ASSERT_FALSE(speech.empty());
    cloud.set("audio.text", "merci de me rappeler");
    cloud.set("chat.deltas", R"(["Merci de me rappeler."])");
    // The spare source must exist before the microphone goes, or the server would have no ordinary
    // source to move the stream to.
    pulse.cli("load-module module-null-source source_name=lumova_spare");
    const std::string spare =
        short_index(pulse.pactl({"list", "short", "sources"}), "lumova_spare");
    ASSERT_FALSE(spare.empty());
    dict->press(Clock::now());
    ASSERT_TRUE(wait_until([&] { return first_of(*sink, "microphone").has_value(); }, 5s));
    pulse.feed(speech);
    ASSERT_TRUE(wait_until([&] { return pulse.pending() == 0; }, 20s));
    std::this_thread::sleep_for(300ms);

    const std::string module =
        short_index(pulse.pactl({"list", "short", "modules"}), "module-pipe-source");
    ASSERT_FALSE(module.empty());
    // Unloading the module removes the source it created, while the record stream itself stays
    // alive on the server.
    pulse.pactl({"unload-module", module});
    // The record stream now reads the spare source, and the dictation still records.
    auto stream_source = [&] {
        // The short listing starts each line with the stream's index, then its source's index.
        // With no stream both strings stay empty, which can never equal `spare`, asserted
        // non-empty above.
        const auto outputs = pulse.pactl({"list", "short", "source-outputs"});
        std::istringstream line(outputs);
        std::string index, source;
        line >> index >> source;
        return std::pair{index, source};
    };
    ASSERT_TRUE(wait_until([&] { return stream_source().second == spare; }, 5s))
        << pulse.pactl({"list", "short", "source-outputs"});
    // Half a second for a wrong ending to show itself; without it the three checks below could
    // pass just before a late "stopped" or "error".
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(dict->running());
    EXPECT_FALSE(first_of(*sink, "stopped").has_value());
    EXPECT_FALSE(first_of(*sink, "error").has_value());

    pulse.cli("kill-source-output " + stream_source().first);
    ASSERT_TRUE(wait_until([this] { return !dict->running(); }, 20s));
    EXPECT_EQ((*first_of(*sink, "stopped"))["silence"], false);
    const auto types = types_of(*sink);
    // Exactly one "done": losing first the source and then the stream must not finish the
    // dictation twice.
    EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 1);
    EXPECT_EQ(types.back(), "done");
    EXPECT_EQ((*first_of(*sink, "done"))["text"], "Merci de me rappeler.");
    // The null source delivers only silence, so the time spent on it must add no second upload.
    EXPECT_EQ(wav_bodies().size(), 1u);
    EXPECT_FALSE(pulse.pactl({"info"}).empty());  // the stream went, not the server
    EXPECT_TRUE(pulse.pactl({"list", "short", "source-outputs"}).empty());
}

// The properties of this program's record stream as `pactl list source-outputs` shows them.
std::string stream_properties(const fakes::PrivatePulse& pulse) {
    // The long listing is used because the short one leaves properties out. It covers every record
    // stream on the server and is empty when there is none, which the headset test waits for.
    return pulse.pactl({"list", "source-outputs"});
}

TEST_F(PulseDictation, AHeadsetSourceRecordsAsAPhoneCall) {
    pulse.cli("load-module module-null-source source_name=bluez_input.test");
    // The name "bluez" alone is the near miss: the phone role must depend on more than that word
    // appearing in the source name.
    pulse.cli("load-module module-null-source source_name=bluez");
    struct Case {
        std::string source;
        bool phone;
    };
    for (const auto& c : {Case{"bluez_input.test", true}, Case{"bluez", false},
                          Case{fakes::PrivatePulse::pipe_source, false}}) {
        auto [tx, rx] = util::channel<SampleBlock>();
        auto capture = open_capture(c.source, std::move(tx));
        ASSERT_TRUE(capture) << capture.error();
        EXPECT_EQ((*capture)->microphone().id, c.source);
        const auto props = stream_properties(pulse);
        EXPECT_NE(props.find("application.name = \"lumova\""), std::string::npos) << props;
        EXPECT_NE(props.find("media.name = \"Dictée lumova\""), std::string::npos) << props;
        // Compares presence with the expected flag, so a missing role on the headset and an
        // unwanted role on the other sources both fail.
        EXPECT_EQ(props.find("media.role = \"phone\"") != std::string::npos, c.phone)
            << c.source << "\n"
            << props;
        // Releases the capture and waits until its stream is gone. The listing is not filtered by
        // stream, so a leftover phone role would otherwise show up in the next case.
        capture->reset();
        EXPECT_TRUE(wait_until([&] { return stream_properties(pulse).empty(); }, 5s)) << c.source;
    }
}

TEST_F(PulseDictation, OnlyMonitorSourcesLeftIsNoMicrophone) {
    const std::string module =
        short_index(pulse.pactl({"list", "short", "modules"}), "module-pipe-source");
    ASSERT_FALSE(module.empty());
    pulse.pactl({"unload-module", module});
    // Only the null sink's monitor is left.
    EXPECT_TRUE(query_microphones().empty());
    // A monitor source carries what a sink plays, not a microphone. It must stay out of the list
    // and must not be picked when no microphone is named.
    auto [tx, rx] = util::channel<SampleBlock>();
    auto capture = open_capture(std::nullopt, std::move(tx));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), "Aucun micro trouvé.");
}

TEST_F(PulseDictation, AKilledServerClosesTheCapture) {
    auto [tx, rx] = util::channel<SampleBlock>();
    auto capture = open_capture(std::nullopt, std::move(tx));
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->microphone().id, fakes::PrivatePulse::pipe_source);
    // A first block proves that sound was flowing, so the closing seen later comes from the kill
    // and not from a capture that never started.
    ASSERT_TRUE(rx.recv_for(5s));
    pulse.signal(SIGKILL);
    bool closed = false;
    // Blocks queued before the kill may still arrive, so up to 100 are read past while waiting for
    // the channel to report Closed.
    for (int i = 0; i < 100 && !closed; ++i) {
        auto block = rx.recv_for(5s);
        // error() may only be read when there is no block, hence the order of the two conditions.
        closed = !block && block.error() == util::RecvError::Closed;
        if (!block && !closed) break;  // nothing for 5 s and still open
    }
    EXPECT_TRUE(closed);
}

TEST_F(PulseDictation, AFrozenServerGivesTheNoAnswerTextAndFreesTheSlot) {
    // Connects while the server still answers. SIGSTOP then leaves the socket open, so no
    // disconnect is reported and only the time limit can end the listing.
    auto connection = connect_sound_server();
    ASSERT_TRUE(connection) << connection.error();
    pulse.signal(SIGSTOP);
    auto listed = list_sound_sources(**connection);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Le serveur audio (PipeWire) ne répond pas.");
    connection->reset();

    // The second half takes the same freeze through a whole dictation: it must report the error,
    // never send "stopped", and still close with a "done" of empty text so that running() turns
    // false.
    dict->press(Clock::now());
    ASSERT_TRUE(wait_until([this] { return !dict->running(); }, 10s));
    auto error = first_of(*sink, "error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "Le serveur audio (PipeWire) ne répond pas.");
    EXPECT_FALSE(first_of(*sink, "stopped"));
    EXPECT_EQ((*first_of(*sink, "done"))["text"], "");
}

// Payloads of the microphone test events in sending order. The ordered JSON type keeps the keys as
// they were written, which the muted-microphone test compares.
std::vector<nlohmann::ordered_json> mic_events(const test::RecordingSink& sink) {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : sink.events())
        if (e.event == "mic-test") {
            EXPECT_EQ(e.label, "");  // to every window
            out.push_back(e.payload);
        }
    return out;
}

TEST_F(PulseDictation, MicrophoneTestOfAMutedMicrophone) {
    // The pipe gets zeros only: digital silence.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The channel carries the outcome of the start: the outer check in `started && *started` says
    // that an answer came, the inner one that the microphone opened.
    auto [tx, rx] = util::channel<std::expected<void, std::string>>();
    // The test call occupies its thread until it is stopped or reaches its limit. The thread holds
    // its own shared pointer to the dictation, which therefore outlives the call.
    std::thread test(&Dictation::mic_test, dict, std::nullopt, stop, std::move(tx));
    auto started = rx.recv();
    ASSERT_TRUE(started && *started);
    // Early events carry a null problem, since silence has to last a while before it counts as a
    // fault; this waits for the first event that names one.
    ASSERT_TRUE(wait_until(
        [&] {
            auto events = mic_events(*sink);
            return !events.empty() && !events.back()["problem"].is_null();
        },
        10s));
    // The flag must be set before the join, which would otherwise wait for the test's own time
    // limit.
    stop->store(true);
    test.join();
    // Read again after the join, when the test thread can add no more events.
    const auto events = mic_events(*sink);
    for (const auto& e : events) {
        EXPECT_EQ(e["name"], "Micro_privé");
        EXPECT_EQ(e["level"], 0.0f);
        EXPECT_EQ(e["open"], false);
    }
    EXPECT_TRUE(events.front()["problem"].is_null());
    EXPECT_EQ(events.back()["problem"],
              "« Micro_privé » n'envoie aucun son (micro coupé, ou casque Bluetooth en mode "
              "musique). Choisis un autre micro dans les réglages de lumova.");
    // Keys in this order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : events.back().items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "level", "open", "problem"}));
}

TEST_F(PulseDictation, AMicrophoneTestLeftRunningEndsAtItsLimitAndReleasesTheStream) {
    // Long enough for `pactl` to see the stream on a saturated machine.
    timings.mic_test_limit = 3s;
    // The dictation from SetUp was built with the earlier timings, so a second one is made to use
    // the 3 s limit.
    make();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = util::channel<std::expected<void, std::string>>();
    std::thread test(&Dictation::mic_test, dict, std::nullopt, stop, std::move(tx));
    auto started = rx.recv();
    ASSERT_TRUE(started && *started);
    EXPECT_FALSE(pulse.pactl({"list", "short", "source-outputs"}).empty());
    // Nobody sets `stop` here, so this join returns only if the time limit works.
    test.join();  // ends by itself
    EXPECT_FALSE(mic_events(*sink).empty());
    EXPECT_TRUE(wait_until(
        [&] {
            return pulse.pactl({"list", "short", "source-outputs"}).empty();
        },
        20s));
}

TEST_F(PulseDictation, ASecondMicrophoneTestStopsTheFirst) {
    auto id = pulse.pactl({"load-module", "module-null-source", "source_name=bluez_input.second",
                           "description=Casque"});
    ASSERT_FALSE(id.empty());
    using testing::run_command;
    auto first = run_command(app, "start_mic_test", {{"microphone", nullptr}});
    ASSERT_TRUE(first && *first);
    // Two events show that the first test is really running before the second one replaces it.
    ASSERT_TRUE(wait_until([&] { return mic_events(*sink).size() >= 2; }, 5s));
    auto second = run_command(app, "start_mic_test", {{"microphone", "bluez_input.second"}});
    ASSERT_TRUE(second && *second) << (second ? second->error() : "");
    auto count_named = [&](const std::string& name) {
        std::size_t n = 0;
        for (const auto& e : mic_events(*sink)) n += e["name"] == name;
        return n;
    };
    // Counted once the second start has been answered. Four events from the second microphone then
    // give the first one ample time to betray itself, with one allowed for an event already on its
    // way.
    const auto first_events = count_named("Micro_privé");
    ASSERT_TRUE(wait_until([&] { return count_named("Casque") >= 4; }, 5s));
    EXPECT_LE(count_named("Micro_privé"), first_events + 1);  // at most one more
    ASSERT_TRUE(run_command(app, "stop_mic_test"));
    // Lets events already under way arrive before counting; the count may then grow by at most one
    // in the next 300 ms.
    std::this_thread::sleep_for(200ms);
    const auto after_stop = count_named("Casque");
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(count_named("Casque"), after_stop + 1);
}

TEST_F(PulseDictation, AMicrophoneTestBesideADictation) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = util::channel<std::expected<void, std::string>>();
    std::thread test(&Dictation::mic_test, dict, std::nullopt, stop, std::move(tx));
    auto started = rx.recv();
    ASSERT_TRUE(started && *started);
    dict->press(Clock::now());
    ASSERT_TRUE(wait_until([&] { return first_of(*sink, "microphone").has_value(); }, 5s));
    // Three more events after the dictation has its microphone show that the test keeps running
    // beside it and was not silenced by the second stream.
    const auto before = mic_events(*sink).size();
    ASSERT_TRUE(wait_until([&] { return mic_events(*sink).size() >= before + 3; }, 5s));
    // Ends the dictation by hand while the microphone test goes on; the test is stopped separately
    // afterwards.
    dict->finish();
    ASSERT_TRUE(wait_until([this] { return !dict->running(); }, 10s));
    EXPECT_TRUE(first_of(*sink, "stopped"));
    stop->store(true);
    test.join();
}

}  // namespace
}  // namespace lumova::dictation
