// Decoding a 30-minute MP3 to 16 kHz mono, against the ffmpeg command line doing the same job
// (`ffmpeg -ar 16000 -ac 1 -f f32le`). The recording is made once per build tree.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "media/recording.hpp"
#include "media/tool.hpp"

namespace {

// Two benchmarks time the conversion of one shared MP3 to 16 kHz mono, one through the media
// library inside this process and one by running ffmpeg. Both take the path from long_recording,
// whose local static asks for the fixture at the first call and returns the stored path
// afterwards. Each calls it before its timed loop, so making the recording is not part of the
// result.
const std::string& long_recording() {
    static const std::string path = [] {
        // A 440 Hz tone mixed with quiet pink noise, 1800 s long at 44.1 kHz and stereo, so
        // reaching 16 kHz mono takes both a resampling and a downmix.
        const auto dir = lumova::testing::shared_fixtures(
            "bench-recording",
            {{{"ffmpeg",
               "-nostdin",
               "-y",
               "-loglevel",
               "error",
               "-f",
               "lavfi",
               "-i",
               "sine=frequency=440:sample_rate=44100:duration=1800",
               "-f",
               "lavfi",
               "-i",
               "anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=1800",
               "-filter_complex",
               "[0][1]amix=inputs=2,aformat=channel_layouts=stereo",
               "-c:a",
               "libmp3lame",
               "-b:a",
               "128k",
               "{dir}/long.mp3"}}},
            [](const std::filesystem::path&) {});
        return (dir / "long.mp3").string();
    }();
    return path;
}

void BM_DecodeRecording16k(benchmark::State& state) {
    const std::string& path = long_recording();
    std::uint64_t samples = 0;
    for (auto _ : state) {
        auto track = lumova::media::open_audio_track(path);
        if (!track) {
            state.SkipWithError("recording missing");
            return;
        }
        // Reset on each pass, so the counter below describes one pass and not the sum of them.
        samples = 0;
        lumova::media::decode_audio_16k(*track, [&](std::span<const float> block) {
            samples += block.size();
            return true;
        });
        benchmark::DoNotOptimize(samples);
    }
    // A complete decode gives about 1800 × 16000 = 28,800,000 samples, which reads here as about
    // 1800 seconds; a clearly lower figure means the decoding ended early.
    state.counters["seconds_of_sound"] = double(samples) / 16000.0;
}

void BM_FfmpegCommandLine16k(benchmark::State& state) {
    const std::string& path = long_recording();
    for (auto _ : state) {
        const bool ok = lumova::testing::run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                                                   path, "-ar", "16000", "-ac", "1", "-f", "f32le",
                                                   "-y", "/dev/null"});
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK(BM_DecodeRecording16k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FfmpegCommandLine16k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
