#include "dictation/segmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace lumova::dictation {
namespace {

constexpr float kSpeech = 0.1f;
constexpr float kDip = 0.001f;  // a frame at the noise level inside speech

// Quiet background with a little variation, so that the carried frames are recognisable.
float noise_level(std::size_t frame) {
    return 0.001f * (1.0f + 0.1f * static_cast<float>(frame % 5));
}

// A synthetic stream built frame by frame; each frame is a square wave whose RMS is its level.
struct Stream {
    std::vector<float> samples;
    std::vector<float> levels;

    std::size_t frames() const { return levels.size(); }
    void add(float level, std::size_t count = 1) {
        for (std::size_t f = 0; f < count; ++f) {
            for (std::size_t i = 0; i < kFrameLength; ++i)
                samples.push_back(i % 2 ? -level : level);
            levels.push_back(level);
        }
    }
    void noise(std::size_t count) {
        for (std::size_t f = 0; f < count; ++f) add(noise_level(frames()));
    }
    // Speech with a one-frame dip every 10 frames, as syllables give: the noise floor stays low.
    void speech(std::size_t count, float dip = kDip) {
        for (std::size_t j = 0; j < count; ++j) add(j % 10 == 5 ? dip : kSpeech);
    }
    std::vector<float> frames_between(std::size_t first, std::size_t end) const {
        return {samples.begin() + static_cast<std::ptrdiff_t>(first * kFrameLength),
                samples.begin() + static_cast<std::ptrdiff_t>(end * kFrameLength)};
    }
    std::span<const float> frame(std::size_t index) const {
        return std::span<const float>(samples).subspan(index * kFrameLength, kFrameLength);
    }
};

struct Cut {
    std::size_t frame;  // index of the stream frame whose push returned the segment
    Segment segment;
};

// Pushes the stream one frame at a time; `after_frame` sees the state after each frame.
template <class Inspect>
std::vector<Cut> feed(Segmenter& s, const Stream& stream, Inspect after_frame) {
    std::vector<Cut> cuts;
    for (std::size_t f = 0; f < stream.frames(); ++f) {
        for (Segment& segment : segmenter_push(s, stream.frame(f)))
            cuts.push_back({f, std::move(segment)});
        after_frame(f, s);
    }
    return cuts;
}

std::vector<Cut> feed(Segmenter& s, const Stream& stream) {
    return feed(s, stream, [](std::size_t, const Segmenter&) {});
}

void expect_whole_frames(const Segmenter& s) {
    EXPECT_EQ(s.segment_samples.size(), s.frame_levels.size() * kFrameLength);
}

TEST(Segmenter, FrameBookkeeping) {
    struct Case {
        std::vector<std::size_t> pushes;
        std::uint64_t frames;
        std::size_t pending;
    };
    const std::vector<Case> cases = {
        {{1000}, 2, 40}, {{479}, 0, 479},       {{479, 1}, 1, 0},         {{240, 240, 240}, 1, 240},
        {{0}, 0, 0},     {{3 * 480 + 7}, 3, 7}, {{100, 0, 1300}, 2, 440},
    };
    for (const Case& c : cases) {
        Segmenter s;
        for (std::size_t n : c.pushes) {
            const std::vector<float> block(n, 0.01f);
            EXPECT_TRUE(segmenter_push(s, block).empty());
        }
        EXPECT_EQ(s.total_frames, c.frames);
        EXPECT_EQ(s.pending_frame.size(), c.pending);
        EXPECT_EQ(s.recent_levels.size(), c.frames);
        expect_whole_frames(s);
    }
}

TEST(Segmenter, FirstFrameIsNeverSpeech) {
    for (float level : {0.0f, 1e-4f, 0.01f, 0.2f, 0.5f, 1.0f}) {
        Segmenter s;
        Stream stream;
        stream.add(level);
        segmenter_push(s, stream.samples);
        EXPECT_FALSE(s.heard) << level;
        EXPECT_EQ(s.speech_frames, 0u) << level;
        EXPECT_EQ(s.trailing_silence, 1u) << level;
        EXPECT_EQ(s.quiet_run, 1u) << level;
        EXPECT_NEAR(s.loudest, level, level * 1e-4f) << level;
    }
}

TEST(Segmenter, StatisticsAndLevelWindow) {
    Segmenter s;
    Stream stream;
    stream.add(0.0f, 3);  // digital silence
    stream.add(0.5f, 2);  // saturated
    stream.add(0.2f);
    stream.add(1e-5f);
    segmenter_push(s, stream.samples);
    EXPECT_EQ(s.total_frames, 7u);
    EXPECT_EQ(s.silent_frames, 3u);
    EXPECT_EQ(s.saturated_frames, 2u);
    EXPECT_FLOAT_EQ(s.loudest, 0.5f);

    // The level window keeps the last 99 frames, oldest first.
    Segmenter window;
    Stream ramp;
    for (std::size_t f = 0; f < 150; ++f) ramp.add(0.001f * static_cast<float>(f + 1));
    segmenter_push(window, ramp.samples);
    ASSERT_EQ(window.recent_levels.size(), 99u);
    EXPECT_NEAR(window.recent_levels[0], 0.052f, 1e-6f);
    EXPECT_NEAR(window.recent_levels.back(), 0.150f, 1e-6f);
}

TEST(Segmenter, SpeechTest) {
    struct Case {
        float noise;
        std::size_t burst_frames;
        float burst_level;
        float next;
        bool speech;
    };
    const std::vector<Case> cases = {
        // Above three times the floor, and never below 0.003.
        {0.001f, 0, 0.0f, 0.0031f, true},
        {0.001f, 0, 0.0f, 0.0029f, false},
        {0.0001f, 0, 0.0f, 0.0029f, false},
        {0.002f, 0, 0.0f, 0.0061f, true},
        {0.002f, 0, 0.0f, 0.0059f, false},
        // Not far below the recent peak, which follows loud speech once it lasts three frames.
        {0.001f, 3, 0.2f, 0.02f, false},
        {0.001f, 2, 0.2f, 0.02f, true},
        {0.001f, 3, 0.1f, 0.02f, true},
    };
    for (const Case& c : cases) {
        Stream stream;
        stream.add(c.noise, 20);
        stream.add(c.burst_level, c.burst_frames);
        Segmenter s;
        segmenter_push(s, stream.samples);
        const std::uint64_t before = s.speech_frames;
        const std::uint64_t trailing = s.trailing_silence;
        Stream next;
        next.add(c.next);
        segmenter_push(s, next.samples);
        EXPECT_EQ(s.speech_frames - before, c.speech ? 1u : 0u)
            << c.noise << " " << c.burst_frames << " " << c.burst_level << " " << c.next;
        EXPECT_EQ(s.trailing_silence, c.speech ? 0u : trailing + 1);
    }
}

TEST(Segmenter, PauseLengthThatCuts) {
    struct Case {
        std::size_t speech;
        std::size_t pause;
        std::optional<std::size_t> cut_at_pause_frame;  // 1-based, none: no cut in the pause
    };
    const std::vector<Case> cases = {
        {140, 20, 20}, {140, 19, std::nullopt},  // fewer than 330 frames: 20 frames of pause
        {330, 12, 12}, {330, 11, std::nullopt},  // from 330 frames on: 12
        {307, 40, 13},  // the segment reaches 330 frames at the 13th frame of the pause
        {90, 40, 32},   // a segment is never cut before it holds 132 frames
    };
    for (const Case& c : cases) {
        Stream stream;
        stream.add(kDip, 20);
        stream.speech(c.speech);
        stream.add(kDip, c.pause);
        stream.speech(30);
        Segmenter s;
        const auto cuts = feed(s, stream);
        const std::size_t pause_start = 20 + c.speech;
        if (c.cut_at_pause_frame) {
            ASSERT_FALSE(cuts.empty()) << c.speech << " " << c.pause;
            EXPECT_EQ(cuts[0].frame, pause_start + *c.cut_at_pause_frame - 1) << c.speech;
            EXPECT_EQ(cuts[0].segment.size(),
                      (10 + c.speech + *c.cut_at_pause_frame) * kFrameLength);
        } else {
            EXPECT_TRUE(cuts.empty()) << c.speech << " " << c.pause;
        }
    }
}

TEST(Segmenter, DigitalSilenceIsNeverSpeechAndKeepsOnlyThePreRoll) {
    Segmenter s;
    const std::vector<float> silence(300 * kFrameLength, 0.0f);
    EXPECT_TRUE(segmenter_push(s, silence).empty());
    EXPECT_FALSE(s.heard);
    EXPECT_EQ(s.silent_frames, 300u);
    EXPECT_EQ(s.quiet_run, 300u);
    EXPECT_EQ(s.frame_levels.size(), 10u);
    expect_whole_frames(s);
    EXPECT_EQ(segmenter_finish(std::move(s)), std::nullopt);
}

TEST(Segmenter, SingleWordIsDropped) {
    Stream stream;
    stream.noise(30);
    stream.add(kSpeech, 5);
    stream.noise(200);
    Segmenter s;
    std::vector<std::size_t> sizes(stream.frames());
    const auto cuts = feed(
        s, stream, [&](std::size_t f, const Segmenter& st) { sizes[f] = st.frame_levels.size(); });
    EXPECT_TRUE(cuts.empty());
    EXPECT_TRUE(s.heard);
    // 10 frames of pre-roll, the word, then the pause until the segment holds 132 frames.
    EXPECT_EQ(sizes[150], 131u);
    EXPECT_EQ(sizes[151], 0u);   // the pause cut dropped it: the next segment starts empty
    EXPECT_EQ(sizes[161], 10u);  // then only a rolling pre-roll again
    EXPECT_EQ(sizes.back(), 10u);
    EXPECT_EQ(s.speech_frames, 0u);
    EXPECT_EQ(segmenter_finish(std::move(s)), std::nullopt);
}

TEST(Segmenter, CutSegmentNeedsTenFramesThatPass) {
    for (std::size_t word : {9u, 10u}) {
        Stream stream;
        stream.noise(30);
        stream.add(kSpeech, word);
        stream.noise(160);
        Segmenter s;
        const auto cuts = feed(s, stream);
        if (word == 9) {
            EXPECT_TRUE(cuts.empty());
        } else {
            ASSERT_EQ(cuts.size(), 1u);
            EXPECT_EQ(cuts[0].frame, 30 + word + (132 - 10 - word) - 1);
            EXPECT_EQ(cuts[0].segment, stream.frames_between(20, 20 + 132));
        }
    }
}

TEST(Segmenter, CutCountsFramesWithTheFloorAndPeakOfTheCut) {
    // Five quiet words pass when they come, but not once loud speech has raised the peak:
    // 8 of 13 speech frames pass at the cut, and the candidate is dropped.
    Stream stream;
    stream.noise(30);
    stream.add(0.02f, 5);
    stream.add(0.2f, 8);
    stream.noise(150);
    Segmenter s;
    std::uint64_t speech_before_cut = 0;
    const auto cuts = feed(s, stream, [&](std::size_t f, const Segmenter& st) {
        if (f == 150) speech_before_cut = st.speech_frames;
    });
    EXPECT_EQ(speech_before_cut, 13u);
    EXPECT_TRUE(cuts.empty());
    EXPECT_TRUE(s.frame_levels.size() <= 10u);
}

TEST(Segmenter, PeakNeedsThreeLevels) {
    Segmenter s;
    Stream stream;
    stream.add(0.001f);
    stream.add(0.2f);  // speech, but only two levels are known yet
    segmenter_push(s, stream.samples);
    EXPECT_EQ(s.speech_frames, 1u);
    EXPECT_EQ(s.peak, 0.0f);
    Stream third;
    third.add(0.2f);
    segmenter_push(s, third.samples);
    EXPECT_NEAR(s.peak, 0.001f, 1e-7f);  // the quietest of the last three
}

TEST(Segmenter, SentenceIsCutAfterThePauseAndCarriesItsLastFrames) {
    Stream stream;
    stream.noise(30);
    stream.speech(100);  // 3 s, ending on a speech frame
    stream.noise(40);
    Segmenter s;
    std::optional<Segmenter> at_cut;
    std::size_t levels_before = 0;
    const auto cuts = feed(s, stream, [&](std::size_t f, const Segmenter& st) {
        if (f == 150) levels_before = st.frame_levels.size();
        if (f == 151) at_cut = st;
    });

    ASSERT_EQ(cuts.size(), 1u);
    // Frame 132 of the segment: 10 of pre-roll, 100 of speech and 22 of pause.
    EXPECT_EQ(levels_before, 131u);
    EXPECT_EQ(cuts[0].frame, 151u);
    EXPECT_EQ(cuts[0].segment, stream.frames_between(20, 152));

    ASSERT_TRUE(at_cut.has_value());
    EXPECT_EQ(at_cut->segment_samples, stream.frames_between(142, 152));
    ASSERT_EQ(at_cut->frame_levels.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(at_cut->frame_levels[i], at_cut->recent_levels[89 + i]);
        EXPECT_NEAR(at_cut->frame_levels[i], stream.levels[142 + i], 1e-7f);
    }
    EXPECT_EQ(at_cut->trailing_silence, 10u);
    EXPECT_EQ(at_cut->speech_frames, 0u);
    EXPECT_EQ(at_cut->quiet_run, 22u);  // cuts do not touch it

    // The carried frames serve as pre-roll: still 10 frames, and nothing more at the end.
    EXPECT_EQ(s.frame_levels.size(), 10u);
    EXPECT_EQ(s.segment_samples, stream.frames_between(stream.frames() - 10, stream.frames()));
    EXPECT_EQ(s.quiet_run, 40u);
    EXPECT_EQ(segmenter_finish(std::move(s)), std::nullopt);
}

TEST(Segmenter, BlockSizesDoNotChangeTheSegments) {
    Stream stream;
    stream.noise(30);
    stream.speech(100);
    stream.noise(40);
    stream.speech(60);
    stream.noise(25);
    stream.add(0.05f);

    Segmenter whole;
    std::vector<Segment> expected = segmenter_push(whole, stream.samples);
    expected.push_back(*segmenter_finish(std::move(whole)));
    ASSERT_EQ(expected.size(), 2u);

    for (std::size_t block : {1u, 7u, 333u, 480u, 1000u, 4096u}) {
        Segmenter s;
        std::vector<Segment> got;
        const std::span<const float> all(stream.samples);
        for (std::size_t at = 0; at < all.size(); at += block) {
            for (Segment& seg :
                 segmenter_push(s, all.subspan(at, std::min(block, all.size() - at))))
                got.push_back(std::move(seg));
        }
        got.push_back(*segmenter_finish(std::move(s)));
        EXPECT_EQ(got, expected) << block;
    }
}

TEST(Segmenter, ForcedCutAfterTheQuietestOfTheLast99Frames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> quiet;  // segment index, level
        std::size_t cut_after;
    };
    const std::vector<Case> cases = {
        {"one quietest frame", {{600, 0.0005f}}, 600},
        {"ties go to the earliest", {{580, 0.0005f}, {620, 0.0005f}}, 580},
        {"all dips equal: the first dip of the window", {}, 565},
        {"a quieter frame before the window is ignored", {{560, 0.0002f}, {600, 0.0005f}}, 600},
        {"the current frame belongs to the window", {{659, 0.0005f}}, 659},
        {"the first frame of the window", {{561, 0.0005f}}, 561},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The segment holds 10 frames of pre-roll (stream frames 10..19), then speech.
        Stream stream;
        stream.add(kDip, 20);
        stream.speech(800);
        for (const auto& [index, level] : c.quiet) {
            stream.levels[10 + index] = level;
            for (std::size_t i = 0; i < kFrameLength; ++i)
                stream.samples[(10 + index) * kFrameLength + i] = i % 2 ? -level : level;
        }
        Segmenter s;
        std::optional<Segmenter> after;
        const auto cuts = feed(s, stream, [&](std::size_t f, const Segmenter& st) {
            if (f == 669) after = st;
        });
        ASSERT_FALSE(cuts.empty());
        // Cut once the segment holds 660 frames (25 s of speech has no pause of 12 frames).
        EXPECT_EQ(cuts[0].frame, 669u);
        EXPECT_EQ(cuts[0].segment, stream.frames_between(10, 10 + c.cut_after + 1));

        // The rest starts the next segment, without overlap.
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->segment_samples, stream.frames_between(10 + c.cut_after + 1, 670));
        EXPECT_EQ(after->frame_levels.size(), 659 - c.cut_after);
        std::uint64_t passing = 0;
        for (std::size_t f = 10 + c.cut_after + 1; f < 670; ++f)
            passing += stream.levels[f] == kSpeech;
        EXPECT_EQ(after->speech_frames, passing);
        EXPECT_EQ(after->trailing_silence, 0u);  // the segment ends on a speech frame
    }
}

TEST(Segmenter, FinishNeedsSevenSpeechFrames) {
    for (std::size_t word : {6u, 7u}) {
        Stream stream;
        stream.noise(30);
        stream.add(kSpeech, word);
        stream.noise(30);
        Segmenter s;
        EXPECT_TRUE(feed(s, stream).empty());
        EXPECT_EQ(s.speech_frames, word);
        const std::optional<Segment> last = segmenter_finish(std::move(s));
        if (word == 6) {
            EXPECT_EQ(last, std::nullopt);
        } else {
            // 10 of pre-roll, the word and 17 of the 30 quiet frames.
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(*last, stream.frames_between(20, 20 + 10 + 7 + 17));
        }
    }
}

TEST(Segmenter, FinishTrimsALongQuietTail) {
    struct Case {
        std::size_t quiet;
        std::size_t kept_frames;  // of the quiet tail
        bool partial_kept;
    };
    const std::vector<Case> cases = {
        {10, 10, true}, {17, 17, true}, {18, 17, false}, {40, 17, false}};
    for (const Case& c : cases) {
        Stream stream;
        stream.noise(30);
        stream.add(kSpeech, 20);
        stream.noise(c.quiet);
        Segmenter s;
        EXPECT_TRUE(feed(s, stream).empty());
        const std::vector<float> partial(100, 0.0005f);
        segmenter_push(s, partial);
        const std::optional<Segment> last = segmenter_finish(std::move(s));
        ASSERT_TRUE(last.has_value()) << c.quiet;
        std::vector<float> expected = stream.frames_between(20, 50 + c.kept_frames);
        if (c.partial_kept) expected.insert(expected.end(), partial.begin(), partial.end());
        EXPECT_EQ(*last, expected) << c.quiet;
    }
}

TEST(Segmenter, FinishWithoutAnyFrame) {
    Segmenter s;
    const std::vector<float> partial(300, 0.2f);
    segmenter_push(s, partial);
    EXPECT_EQ(segmenter_finish(std::move(s)), std::nullopt);
    EXPECT_EQ(segmenter_finish(Segmenter{}), std::nullopt);
}

TEST(Segmenter, SegmentAndSendDeliversInOrderAndDropsForAGoneReceiver) {
    Stream stream;
    stream.noise(30);
    stream.speech(100);
    stream.noise(40);
    stream.speech(100);
    stream.noise(40);

    Segmenter reference;
    const std::vector<Segment> expected = segmenter_push(reference, stream.samples);
    ASSERT_EQ(expected.size(), 2u);

    auto [sender, receiver] = util::channel<Segment>();
    Segmenter s;
    segment_and_send(s, sender, stream.samples);
    for (const Segment& segment : expected) {
        auto got = receiver.try_recv();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, segment);
    }
    EXPECT_FALSE(receiver.try_recv().has_value());

    receiver.drop();
    Segmenter again;
    segment_and_send(again, sender, stream.samples);  // nobody listens: silently dropped
    EXPECT_EQ(again.total_frames, stream.frames());
}

}  // namespace
}  // namespace lumova::dictation
