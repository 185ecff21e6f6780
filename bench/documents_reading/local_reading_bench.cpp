// A 30-minute spoken recording read on this PC: the time from the start of the local
// transcription to its first request at the local server stand-in, against the bare decoding of
// the same recording up to its first speech segment. The recording is made once per build tree:
// espeak-ng speaks three sentences with pauses, ffmpeg repeats them for 30 minutes into an MP3.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "documents_reading/local_reading.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "i18n/language.hpp"
#include "media/recording.hpp"
#include "media/tool.hpp"
#include "os/summon.hpp"
#include "util/channel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;
using Clock = std::chrono::steady_clock;

constexpr const char* spoken =
    "<speak>Bonjour, je voudrais prendre un rendez-vous avec le service comptable.<break "
    "time=\"1500ms\"/>Merci de me rappeler avant jeudi, si possible en fin de matinée.<break "
    "time=\"1500ms\"/>Nous parlerons du budget de l'année.<break time=\"1500ms\"/></speak>";

const std::string& long_recording() {
    static const std::string path = [] {
        const auto dir = testing::shared_fixtures(
            "bench-spoken-30min",
            {{{"espeak-ng", "-v", "fr", "-m", "-w", "{dir}/phrases.wav", spoken}},
             {{"ffmpeg",
               "-nostdin",
               "-y",
               "-loglevel",
               "error",
               "-stream_loop",
               "-1",
               "-i",
               "{dir}/phrases.wav",
               "-t",
               "1800",
               "-ac",
               "1",
               "-ar",
               "22050",
               "-c:a",
               "libmp3lame",
               "-b:a",
               "64k",
               "{dir}/reunion.mp3"}}},
            [](const fs::path&) {});
        return (dir / "reunion.mp3").string();
    }();
    return path;
}

off_t size_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

// The transcription's start to the stand-in's first recorded request. The first answer is held
// until the time is taken; the reading is then stopped, as a new summon would.
void BM_FirstTranscriptionRequest(benchmark::State& state) {
    const std::string& mp3 = long_recording();
    auto seconds = media::recording_seconds(mp3);
    if (!seconds || *seconds < 1790) {
        state.SkipWithError("no 30-minute recording");
        return;
    }
    i18n::set_ui_language("fr");
    static fakes::ReadyEngine engine{{.module = true}};
    const fs::path requests = engine.fake.control_dir() / "requests.jsonl";
    int round = 0;
    for (auto _ : state) {
        const std::string hold = "suite-" + std::to_string(++round);
        engine.fake.push_answer({{"deltas", {"Bonjour."}}, {"hold_until", hold}});
        const off_t before = size_of(requests);
        const std::uint64_t generation = os::summon_generation().load();
        std::atomic<bool> seen{false};
        Clock::time_point first{};
        const auto start = Clock::now();
        std::thread watch([&] {
            const auto limit = start + std::chrono::seconds(30);
            while (Clock::now() < limit) {
                if (size_of(requests) > before) {
                    first = Clock::now();
                    seen = true;
                    os::summon_generation().fetch_add(1);
                    engine.fake.release(hold);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            engine.fake.release(hold);
        });
        // Stopped as a new summon stops it in the program.
        const documents::StopCheck stopped = [generation] {
            return os::summon_generation().load() != generation;
        };
        auto text = documents::transcribe_recording_locally(*engine.engine, mp3, *seconds,
                                                            stopped, [](llm::RunUpdate) {});
        watch.join();
        if (!seen) {
            state.SkipWithError("no request reached the stand-in");
            return;
        }
        benchmark::DoNotOptimize(text);
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
    state.counters["recording_s"] = *seconds;
}
BENCHMARK(BM_FirstTranscriptionRequest)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The bare decoding and cutting of the same recording up to its first segment.
void BM_FirstSegmentDecoded(benchmark::State& state) {
    const std::string& mp3 = long_recording();
    for (auto _ : state) {
        auto [tx, rx] = util::channel<media::RecordingSegment>(media::segment_channel_capacity);
        auto producer = media::spawn_recording_segments(mp3, std::move(tx));
        auto segment = rx.recv();
        benchmark::DoNotOptimize(segment);
        rx.drop();
        producer.wait();
        if (!segment) state.SkipWithError("no segment");
    }
}
BENCHMARK(BM_FirstSegmentDecoded)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
