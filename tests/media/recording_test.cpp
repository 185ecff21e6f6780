#include "media/recording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numeric>

#include "media/tool.hpp"

namespace lumova::media {
namespace {

using lumova::testing::run_tool;
using lumova::testing::TempDir;
using lumova::testing::write_bytes;

std::vector<std::int16_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::int16_t> v(n);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = std::int16_t(seed >> 16);
    }
    return v;
}

// Recordings shared by the tests, written once by sox and ffmpeg (side by side, to keep the
// suite quick).
class Recordings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new TempDir;
        mono16k_ = pattern(16000 * 3 + 123, 7);
        stereo44k_ = pattern(44100 * 2, 11);  // one second, interleaved L R
        mono8k_ = pattern(8000, 5);

        auto raw_to_wav = [](const std::string& name, int rate, int channels) {
            return std::vector<std::string>{"sox",
                                            "-t",
                                            "raw",
                                            "-r",
                                            std::to_string(rate),
                                            "-e",
                                            "signed",
                                            "-b",
                                            "16",
                                            "-c",
                                            std::to_string(channels),
                                            at(name + ".raw"),
                                            at(name + ".wav")};
        };
        auto tone = [](const std::string& name) {
            return std::vector<std::string>{"sox",   "-n", "-r",   "44100", "-c",  "2",    at(name),
                                            "synth", "2",  "sine", "440",   "vol", "0.125"};
        };
        // Bursts of modulated tone (5 s) and silence (2 s), like sentences and pauses: 28 s.
        auto speech = [](const std::string& name) {
            return std::vector<std::string>{"sox",    "-n",     "-r",  "16000", "-c",  "1",
                                            at(name), "synth",  "5",   "sine",  "440", "tremolo",
                                            "3",      "90",     "vol", "0.5",   "pad", "0",
                                            "2",      "repeat", "3"};
        };
        auto mp3_tone = [](const std::string& name, const std::string& rate,
                           const std::string& seconds) {
            return ffmpeg({"-f", "lavfi", "-i",
                           "sine=frequency=300:sample_rate=" + rate + ":duration=" + seconds,
                           "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0",
                           at(name)});
        };
        const lumova::testing::ToolCommands first = {
            raw_to_wav("mono16k", 16000, 1),
            raw_to_wav("stereo44k", 44100, 2),
            raw_to_wav("mono8k", 8000, 1),
            tone("tone.wav"),
            tone("tone.flac"),
            tone("tone.ogg"),
            speech("speech.wav"),
            speech("speech.mp3"),
            {"sox", "-n", "-r", "16000", "-c", "1", at("silence.wav"), "trim", "0", "10"},
            ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", at("cover.png")}),
            ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=1", "-c:v", "mpeg4", "-f", "mp4",
                    at("silent-video.m4a")}),
            mp3_tone("a44.mp3", "44100", "6"),
            mp3_tone("b22.mp3", "22050", "1"),
            // A minute of silence in the formats whose streams need not state their length, with
            // the frames that cost the most decoding for their bytes.
            ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=96000:cl=7.1", "-t", "60", "-c:a", "flac",
                    "-frame_size", "65535", at("silence71.flac")}),
            ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=24000:cl=stereo", "-t", "60", "-c:a",
                    "libmp3lame", "-b:a", "8k", "-write_xing", "0", "-id3v2_version", "0",
                    at("silence24.mp3")}),
            ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=96000:cl=7.1", "-t", "60", "-c:a", "aac",
                    "-b:a", "8k", "-f", "adts", at("silence71.aac")}),
        };
        const lumova::testing::ToolCommands second = {
            // With its length header (the frame count), and a bare stream without one.
            ffmpeg({"-i", at("tone.wav"), "-c:a", "libmp3lame", at("tone.mp3")}),
            ffmpeg({"-i", at("tone.wav"), "-c:a", "libmp3lame", "-write_xing", "0",
                    "-id3v2_version", "0", at("bare.mp3")}),
            ffmpeg({"-i", at("tone.wav"), "-i", at("cover.png"), "-map", "0:a", "-map", "1:v",
                    "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic",
                    at("cover.m4a")}),
            // A video track before the sound.
            ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=2", "-i", at("tone.wav"), "-map",
                    "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                    at("video-first.m4a")}),
        };
        dir_ = lumova::testing::shared_fixtures(
            "recordings", {first, second}, [](const std::filesystem::path& dir) {
                write_bytes((dir / "mono16k.raw").string(), mono16k_.data(), mono16k_.size() * 2);
                write_bytes((dir / "stereo44k.raw").string(), stereo44k_.data(),
                            stereo44k_.size() * 2);
                write_bytes((dir / "mono8k.raw").string(), mono8k_.data(), mono8k_.size() * 2);
            });
        ASSERT_TRUE(std::filesystem::exists(dir_ / ".done"));
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    static std::vector<std::string> ffmpeg(std::vector<std::string> args) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // A shared recording (read only) and a file of this process's own.
    static std::string file(const std::string& name) { return (dir_ / name).string(); }
    static std::string at(const std::string& name) { return "{dir}/" + name; }
    static std::string scratch(const std::string& name) { return scratch_->file(name); }

    static std::vector<float> decode_all(const std::string& path) {
        auto track = open_audio_track(path);
        EXPECT_TRUE(track.has_value()) << path;
        if (!track) return {};
        std::vector<float> out;
        auto failure = decode_audio_16k(*track, [&](std::span<const float> block) {
            EXPECT_FALSE(block.empty());
            out.insert(out.end(), block.begin(), block.end());
            return true;
        });
        EXPECT_FALSE(failure.has_value());
        return out;
    }

    static inline std::filesystem::path dir_;
    static inline TempDir* scratch_ = nullptr;
    static inline std::vector<std::int16_t> mono16k_, stereo44k_, mono8k_;
};

double rms(std::span<const float> v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

TEST(ResampleBox, BoxesAndCarriedState) {
    // Ratio 1 passes through and leaves the state alone.
    BoxResampler same(1.0);
    const std::vector<float> in = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(resample_box(same, in), in);
    EXPECT_TRUE(same.pending.empty());

    // 44.1 kHz: boxes of 2 or 3 samples, the fraction carried over.
    std::vector<float> x(20);
    std::iota(x.begin(), x.end(), 1.0f);
    BoxResampler r(44100.0 / 16000.0);
    const auto out = resample_box(r, x);
    ASSERT_GE(out.size(), 4u);
    EXPECT_FLOAT_EQ(out[0], (1 + 2) / 2.0f);        // [0, 2.756)
    EXPECT_FLOAT_EQ(out[1], (3 + 4 + 5) / 3.0f);    // [2.756, 5.513)
    EXPECT_FLOAT_EQ(out[2], (6 + 7 + 8) / 3.0f);    // [5.513, 8.269)
    EXPECT_FLOAT_EQ(out[3], (9 + 10 + 11) / 3.0f);  // [8.269, 11.025)
    EXPECT_EQ(out.size(), 7u);                      // 7 x 2.75625 = 19.29 <= 20 < 22.05
    EXPECT_GE(r.position, 0.0);
    EXPECT_LT(r.position, 1.0);
    EXPECT_EQ(r.pending.size(), 1u);  // only the sample the unfinished box still needs

    // Fed in pieces, the same input gives the same output.
    BoxResampler pieces(44100.0 / 16000.0);
    std::vector<float> joined;
    for (std::size_t i = 0; i < x.size(); i += 3) {
        auto part = resample_box(
            pieces, std::span<const float>(x).subspan(i, std::min<std::size_t>(3, x.size() - i)));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, out);

    // 8 kHz: each sample held twice.
    BoxResampler slow(0.5);
    EXPECT_EQ(resample_box(slow, std::vector<float>{1, 2, 3}),
              (std::vector<float>{1, 1, 2, 2, 3, 3}));
}

TEST_F(Recordings, SixteenKilohertzPassesUnchanged) {
    const auto& samples = mono16k_;
    const auto out = decode_all(file("mono16k.wav"));
    ASSERT_EQ(out.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(out[i], float(samples[i]) / 32768.0f) << i;
}

TEST_F(Recordings, StereoFortyFourKilohertzIsFoldedAndAveraged) {
    const auto& samples = stereo44k_;
    const auto out = decode_all(file("stereo44k.wav"));
    // 16000 outputs, less the last box when rounding leaves it incomplete.
    EXPECT_TRUE(out.size() == 16000 || out.size() == 15999) << out.size();
    auto folded = [&](std::size_t i) {
        return (float(samples[2 * i]) / 32768.0f + float(samples[2 * i + 1]) / 32768.0f) / 2.0f;
    };
    ASSERT_GE(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0], (folded(0) + folded(1)) / 2.0f);
    EXPECT_FLOAT_EQ(out[1], (folded(2) + folded(3) + folded(4)) / 3.0f);
}

TEST_F(Recordings, EightKilohertzRepeatsEachSample) {
    const auto& samples = mono8k_;
    const auto out = decode_all(file("mono8k.wav"));
    ASSERT_EQ(out.size(), 2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(out[2 * i], float(samples[i]) / 32768.0f) << i;
        ASSERT_EQ(out[2 * i + 1], out[2 * i]) << i;
    }
}

TEST_F(Recordings, RateChangeKeepsTheFirstRatio) {
    auto joined = lumova::testing::read_bytes(file("a44.mp3"));
    const auto second = lumova::testing::read_bytes(file("b22.mp3"));
    joined.insert(joined.end(), second.begin(), second.end());
    write_bytes(scratch("joined.mp3"), joined.data(), joined.size());
    const auto out = decode_all(scratch("joined.mp3"));
    // Six seconds at 44.1 kHz, then one at 22.05 kHz: with the first ratio kept, the last second
    // gives about 8000 samples, not 16000.
    EXPECT_GT(out.size(), 102000u);
    EXPECT_LT(out.size(), 106500u);
}

TEST_F(Recordings, EachContainerGivesItsSound) {
    struct Case {
        std::string name;
        bool states_length;
        std::uint32_t track;
    };
    const Case cases[] = {
        {"tone.wav", true, 0},        {"tone.mp3", true, 0}, {"bare.mp3", false, 0},
        {"tone.flac", true, 0},       {"tone.ogg", true, 0}, {"cover.m4a", true, 0},
        {"video-first.m4a", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = open_audio_track(file(c.name));
        ASSERT_TRUE(track.has_value()) << track.error().title;
        EXPECT_EQ(track->track_id(), c.track);
        EXPECT_EQ(track->stated_seconds().has_value(), c.states_length);
        const auto out = decode_all(file(c.name));
        EXPECT_NEAR(double(out.size()) / 16000.0, 2.0, 0.08);
        // A 440 Hz sine of amplitude 1/8, folded from identical channels.
        EXPECT_NEAR(rms(std::span<const float>(out).subspan(4000, 16000)), 0.125 / std::sqrt(2.0),
                    0.01);
        auto seconds = recording_seconds(file(c.name));
        ASSERT_TRUE(seconds.has_value());
        EXPECT_NEAR(*seconds, 2.0, 0.08);
    }
}

// The FLAC minute as a stream written to a pipe (no total in its header, which comes alone), its
// frames repeated `times` times.
std::string flac_without_total(const std::vector<std::uint8_t>& flac, std::size_t times) {
    const std::string bytes(flac.begin(), flac.end());
    std::string header = bytes.substr(0, 4 + 4 + 34);  // "fLaC" and the stream info
    header[4] = char(0x80);                            // the last metadata block
    header[21] = char(std::uint8_t(header[21]) & 0xF0);
    for (std::size_t i = 22; i < header.size(); ++i) header[i] = 0;  // total and digest
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = std::uint8_t(bytes[at]) & 0x80;
        at += 4 + ((std::size_t(std::uint8_t(bytes[at + 1])) << 16) |
                   (std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]));
    }
    const std::string frames = bytes.substr(at);
    std::string out = header;
    out.reserve(header.size() + frames.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += frames;
    return out;
}

std::string repeated(const std::vector<std::uint8_t>& bytes, std::size_t times) {
    std::string out;
    out.reserve(bytes.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(bytes.begin(), bytes.end());
    return out;
}

// Recordings that state no length, hours long in a few megabytes: counted within a bound on
// processor time, at a length estimated from the share of the bytes decoded. Each runs in a child
// that the kernel stops after a few seconds of processor time.
TEST_F(Recordings, LengthsNotStatedAreCountedWithinABound) {
    struct Case {
        std::string name;
        std::string bytes;
        double seconds;
    };
    const auto minute_of = [&](const std::string& name) {
        auto seconds = recording_seconds(file(name));
        EXPECT_TRUE(seconds.has_value()) << name;
        return seconds.value_or(0);
    };
    const std::vector<Case> cases = {
        // 8 channels at 96 kHz: five hours in less than a megabyte.
        {"pipe.flac", flac_without_total(lumova::testing::read_bytes(file("silence71.flac")), 300),
         60.0 * 300},
        {"bare.mp3", repeated(lumova::testing::read_bytes(file("silence24.mp3")), 360),
         minute_of("silence24.mp3") * 360},
        {"raw.aac", repeated(lumova::testing::read_bytes(file("silence71.aac")), 120),
         minute_of("silence71.aac") * 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(scratch(c.name), c.bytes.data(), c.bytes.size());
        auto track = open_audio_track(scratch(c.name));
        ASSERT_TRUE(track.has_value());
        EXPECT_FALSE(track->stated_seconds().has_value());
        const auto run = lumova::testing::run_limited(
            [&] {
                auto seconds = recording_seconds(scratch(c.name));
                return seconds ? std::to_string(*seconds) : "! " + seconds.error().title;
            },
            8, rlim_t(2) << 30);
        ASSERT_TRUE(run.exited) << "signal " << run.signal << " after " << run.cpu_seconds << " s";
        EXPECT_LT(run.cpu_seconds, 5.0);
        ASSERT_EQ(run.exit_code, 0);
        ASSERT_FALSE(run.output.empty());
        ASSERT_NE(run.output[0], '!') << run.output;
        EXPECT_NEAR(std::stod(run.output), c.seconds, c.seconds * 0.02);
        std::filesystem::remove(scratch(c.name));
    }
}

// A WAV whose one track names a codec tag no decoder knows: a track without a codec.
std::string wav_with_unknown_codec() {
    auto le = [](std::string& out, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    std::string fmt;
    le(fmt, 0x7777, 2);  // format tag
    le(fmt, 1, 2);       // channels
    le(fmt, 16000, 4);   // rate
    le(fmt, 32000, 4);   // bytes per second
    le(fmt, 2, 2);       // block align
    le(fmt, 16, 2);      // bits per sample
    const std::string data(32000, '\0');
    std::string body = "WAVEfmt ";
    le(body, std::uint32_t(fmt.size()), 4);
    body += fmt + "data";
    le(body, std::uint32_t(data.size()), 4);
    body += data;
    std::string wav = "RIFF";
    le(wav, std::uint32_t(body.size()), 4);
    return wav + body;
}

TEST_F(Recordings, FailuresOfOpening) {
    write_bytes(scratch("notes.mp3"), "Ceci est un texte, pas un son.\n", 31);
    const std::string unknown = wav_with_unknown_codec();
    write_bytes(scratch("unknown-codec.wav"), unknown.data(), unknown.size());
    struct Case {
        std::string path;
        documents::ReadFailure want;
    };
    const Case cases[] = {
        {scratch("notes.mp3"), {"format audio non lu", "convertis-le en .mp3 ou .m4a"}},
        {scratch("missing.mp3"), {"illisible", "lumova n'a pas le droit de l'ouvrir"}},
        {file("silent-video.m4a"), {"sans son", "aucune piste audio dans ce fichier"}},
        {file("cover.png"), {"sans son", "aucune piste audio dans ce fichier"}},
        {scratch("unknown-codec.wav"), {"sans son", "aucune piste audio dans ce fichier"}},
    };
    for (const Case& c : cases) {
        auto track = open_audio_track(c.path);
        ASSERT_FALSE(track.has_value()) << c.path;
        EXPECT_EQ(track.error(), c.want) << c.path;
        EXPECT_EQ(recording_seconds(c.path).error(), c.want);
    }
}

// Files that open as a recording but decode to no sample are not recordings of no length.
TEST_F(Recordings, TracksThatGiveNoSampleHaveNoSound) {
    std::string noise(3 << 20, '\0');
    std::uint32_t seed = 12345;
    for (char& b : noise) {
        seed = seed * 1664525u + 1013904223u;
        b = char(seed >> 24);
    }
    write_bytes(scratch("bruit.mp3"), noise.data(), noise.size());
    // PCM at one hertz, one byte a second: no frame at a rate a recording can have.
    auto one_hertz = [](std::uint32_t data_size) {
        auto le = [](std::string& out, std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
        };
        std::string fmt;
        le(fmt, 1, 2);  // PCM
        le(fmt, 1, 2);  // channels
        le(fmt, 1, 4);  // rate
        le(fmt, 1, 4);  // bytes per second
        le(fmt, 1, 2);  // block align
        le(fmt, 8, 2);  // bits per sample
        std::string wav = "RIFF";
        le(wav, 0xFFFFFFFF, 4);
        wav += "WAVEfmt ";
        le(wav, std::uint32_t(fmt.size()), 4);
        wav += fmt + "data";
        le(wav, data_size, 4);
        return wav + std::string(32000, '\x80');
    };
    const std::string stated = one_hertz(32000), streamed = one_hertz(0xFFFFFFFF);
    write_bytes(scratch("un-hertz.wav"), stated.data(), stated.size());
    write_bytes(scratch("un-hertz-flux.wav"), streamed.data(), streamed.size());
    const documents::ReadFailure want{"sans son", "aucune piste audio dans ce fichier"};
    for (const char* name : {"bruit.mp3", "un-hertz.wav", "un-hertz-flux.wav"}) {
        auto seconds = recording_seconds(scratch(name));
        ASSERT_FALSE(seconds.has_value()) << name << ": " << *seconds << " s";
        EXPECT_EQ(seconds.error(), want) << name;
    }
}

// The audio libraries are opened at the first read: without them a read fails with its own
// message, a track already open keeps decoding, and the next read once they are back works.
TEST_F(Recordings, MissingAudioLibrariesFailTheReadAndNothingElse) {
    auto open_before = open_audio_track(file("mono16k.wav"));
    ASSERT_TRUE(open_before.has_value());
    media::testing::use_audio_format_library("libavformat.so.0-absente");
    const documents::ReadFailure want{
        "lecture audio indisponible",
        "la bibliothèque « libavformat.so.0-absente » manque : réinstalle lumova"};
    auto missing = open_audio_track(file("mono16k.wav"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), want);
    EXPECT_EQ(recording_seconds(file("a44.mp3")).error(), want);
    std::size_t samples = 0;
    EXPECT_FALSE(decode_audio_16k(*open_before, [&](std::span<const float> block) {
        samples += block.size();
        return true;
    }));
    EXPECT_EQ(samples, mono16k_.size());
    media::testing::use_audio_format_library("");
    auto back = recording_seconds(file("mono16k.wav"));
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(*back, double(mono16k_.size()) / 16000.0, 0.01);
}

TEST_F(Recordings, ContentDecidesOverTheExtension) {
    // An Ogg file under an .mp3 name is still read as Ogg.
    std::filesystem::copy_file(file("tone.ogg"), scratch("misnamed.mp3"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(file("tone.flac"), scratch("no-extension"),
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"misnamed.mp3", "no-extension"}) {
        const auto out = decode_all(scratch(name));
        EXPECT_NEAR(double(out.size()) / 16000.0, 2.0, 0.08) << name;
    }
}

struct Collected {
    std::vector<RecordingSegment> segments;
    std::optional<documents::ReadFailure> result;
};

Collected collect(const std::string& path, std::size_t stop_after = SIZE_MAX) {
    auto [sender, receiver] = util::channel<RecordingSegment>(segment_channel_capacity);
    auto task = spawn_recording_segments(path, std::move(sender));
    Collected c;
    while (auto segment = receiver.recv()) {
        c.segments.push_back(std::move(*segment));
        if (c.segments.size() == stop_after) {
            receiver.drop();
            break;
        }
    }
    c.result = task.get();
    return c;
}

TEST_F(Recordings, SegmentsOfSpeech) {
    const Collected c = collect(file("speech.wav"));
    EXPECT_FALSE(c.result.has_value());
    ASSERT_GE(c.segments.size(), 3u);
    double previous = 0;
    std::size_t total = 0;
    for (const auto& s : c.segments) {
        EXPECT_FALSE(s.samples.empty());
        EXPECT_GE(s.seconds, previous);
        EXPECT_LE(s.seconds, 28.0 + 1e-9);
        previous = s.seconds;
        total += s.samples.size();
    }
    // The last burst ends at 26 s; its segment is cut in the pause after it.
    EXPECT_GT(c.segments.back().seconds, 26.0);
    EXPECT_GT(total, std::size_t(16000 * 15));
}

TEST_F(Recordings, NoSpeechNoSegment) {
    const Collected c = collect(file("silence.wav"));
    EXPECT_FALSE(c.result.has_value());
    EXPECT_TRUE(c.segments.empty());
}

TEST_F(Recordings, ConsumerThatLeavesStopsTheProducer) {
    const Collected c = collect(file("speech.wav"), 1);
    EXPECT_FALSE(c.result.has_value());
    EXPECT_EQ(c.segments.size(), 1u);
}

TEST_F(Recordings, TruncatedRecordingKeepsWhatPrecedesTheDamage) {
    auto bytes = lumova::testing::read_bytes(file("speech.mp3"));
    bytes.resize(bytes.size() / 2);
    write_bytes(scratch("cut.mp3"), bytes.data(), bytes.size());
    const Collected c = collect(scratch("cut.mp3"));
    EXPECT_FALSE(c.result.has_value());
    ASSERT_FALSE(c.segments.empty());
    // Cut at 14 s, in the pause after the second burst: the two bursts before it are sent.
    EXPECT_GE(c.segments.size(), 2u);
    EXPECT_LE(c.segments.back().seconds, 14.5);
}

TEST_F(Recordings, FailureEndsTheTaskAndClosesTheChannel) {
    const Collected c = collect(scratch("missing.wav"));
    EXPECT_TRUE(c.segments.empty());
    ASSERT_TRUE(c.result.has_value());
    EXPECT_EQ(c.result->title, "illisible");
}

}  // namespace
}  // namespace lumova::media
