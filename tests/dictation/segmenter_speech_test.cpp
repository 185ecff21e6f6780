// A real French utterance, spoken by espeak-ng and resampled by sox at test time, cut into its
// three sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dictation/segmenter.hpp"
#include "util/channel.hpp"
#include "util/process.hpp"

namespace lumova::dictation {
namespace {

// Three sentences, each of about 2.5 to 4.5 s, separated by pauses of 1.5 s.
constexpr const char* kUtterance =
    "<speak>Bonjour, je voudrais prendre un rendez-vous avec le service comptable pour la "
    "semaine prochaine.<break time=\"1500ms\"/>Merci de me rappeler avant jeudi, si possible en "
    "fin de matinée.<break time=\"1500ms\"/>Nous parlerons du budget de l'année.</speak>";

std::vector<float> speak_french(const std::string& ssml) {
    for (const char* tool : {"espeak-ng", "sox"}) {
        if (!util::find_in_path(tool)) {
            ADD_FAILURE() << tool << " is not installed";
            return {};
        }
    }
    util::Command speak;
    speak.argv = {"espeak-ng", "-v", "fr", "-m", "--stdout", ssml};
    auto wav = util::run_process(speak);
    if (!wav || wav->status != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << (wav ? wav->err : wav.error());
        return {};
    }
    util::Command resample;
    resample.argv = {"sox", "-t",    "wav", "-", "-t", "raw",
                     "-r",  "16000", "-c",  "1", "-e", "floating-point",
                     "-b",  "32",    "-"};
    auto raw = util::run_process(resample, wav->out);
    if (!raw || raw->status != 0) {
        ADD_FAILURE() << "sox failed: " << (raw ? raw->err : raw.error());
        return {};
    }
    std::vector<float> samples(raw->out.size() / sizeof(float));
    std::memcpy(samples.data(), raw->out.data(), samples.size() * sizeof(float));
    return samples;
}

float rms_of_frame(const Segment& segment, std::size_t frame) {
    float sum = 0.0f;
    for (std::size_t i = frame * kFrameLength; i < (frame + 1) * kFrameLength; ++i)
        sum += segment[i] * segment[i];
    return std::sqrt(sum / static_cast<float>(kFrameLength));
}

TEST(SegmenterSpeech, FrenchUtteranceIsCutAtItsPauses) {
    const std::vector<float> samples = speak_french(kUtterance);
    ASSERT_GT(samples.size(), 8u * kSampleRate);  // about 12 s

    // Blocks of a microphone read, sent on the segment channel as in a dictation.
    auto [sender, receiver] = util::channel<Segment>();
    Segmenter segmenter;
    constexpr std::size_t kBlock = 1024;
    for (std::size_t at = 0; at < samples.size(); at += kBlock) {
        const std::size_t end = std::min(samples.size(), at + kBlock);
        segment_and_send(segmenter, sender,
                         std::vector<float>(samples.begin() + at, samples.begin() + end));
    }
    EXPECT_TRUE(segmenter.heard);
    EXPECT_EQ(segmenter.total_frames, samples.size() / kFrameLength);
    std::optional<Segment> last = segmenter_finish(std::move(segmenter));
    ASSERT_TRUE(last.has_value());
    sender.send(std::move(*last));
    sender.close();

    std::vector<Segment> segments;
    while (auto segment = receiver.recv()) segments.push_back(std::move(*segment));
    ASSERT_EQ(segments.size(), 3u);

    std::size_t total = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        total += segment.size();
        const std::size_t frames = segment.size() / kFrameLength;
        if (i + 1 < segments.size()) {
            // Cut segments hold whole frames, at least 132, and end in 20 frames of the pause.
            EXPECT_EQ(segment.size() % kFrameLength, 0u);
            EXPECT_GE(frames, 132u);
            for (std::size_t f = frames - 20; f < frames; ++f)
                EXPECT_LT(rms_of_frame(segment, f), 0.003f) << "segment " << i << " frame " << f;
        }
        EXPECT_LT(segment.size(), 8u * kSampleRate) << "segment " << i;
    }
    // Each later segment starts with 10 carried frames of the one before; nothing else repeats.
    EXPECT_LE(total, samples.size() + 2 * 10 * kFrameLength);
}

}  // namespace
}  // namespace lumova::dictation
