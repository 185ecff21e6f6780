/*
 * Measures the loudness of each 30 ms frame, decides whether it is speech, and cuts the stream at
 * pauses. segmenter_push assembles frames and passes them to process_frame, which updates the
 * levels and counters and lets cut_check look for a cut; segmenter_take does the split, and
 * segmenter_finish delivers what is left. The whole state lives in the Segmenter, where
 * frame_levels must keep one entry for each whole frame of segment_samples, since cuts found in
 * levels are applied to samples.
 */
#include "dictation/segmenter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace lumova::dictation {

namespace {

// Levels are the RMS of samples, so a full-scale constant signal gives 1.0. Counts of frames below
// convert at 30 ms each: 20 frames are 600 ms.
constexpr float kSilentLevel = 1e-6f;
constexpr float kSaturatedLevel = 0.3f;
// Applied once per frame, this halves the peak in about 1,386 frames, or some 42 seconds, so a
// speaker who becomes quieter is gradually accepted again.
constexpr float kPeakDecay = 0.9995f;
constexpr float kPeakShare = 0.15f;
constexpr float kFloorFactor = 3.0f;
constexpr float kLowestSpeechLevel = 0.003f;
constexpr std::size_t kNoiseWindow = 99;
constexpr std::size_t kPreRollFrames = 10;
constexpr std::size_t kLongestUncutSegment = 131;  // frames; a shorter segment is never cut
constexpr std::size_t kLongPauseUntil = 330;       // frames; from here on a short pause cuts
constexpr std::uint64_t kLongPause = 20;
constexpr std::uint64_t kShortPause = 12;
constexpr std::size_t kLongestUnforcedSegment = 659;
constexpr std::size_t kForcedCutWindow = 99;
constexpr std::size_t kSpeechToKeepCut = 10;
constexpr std::size_t kCarriedFrames = 10;
constexpr std::size_t kCarriedSamples = kCarriedFrames * kFrameLength;  // 4,800
constexpr std::uint64_t kSpeechToKeepLast = 6;  // the last segment needs more than this
constexpr std::uint64_t kShortestTrimmedTail = 18;
constexpr std::size_t kKeptTailSamples = 17 * kFrameLength;  // 8,160

// Minimum and maximum that ignore NaN (fmin/fmax semantics), so one odd frame cannot poison the
// floor or the peak.
float min_level(float a, float b) { return std::fmin(a, b); }
// With std::max a NaN could be kept or dropped depending on the argument order.
float max_level(float a, float b) { return std::fmax(a, b); }

// IEEE 754 totalOrder: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
bool total_less(float a, float b) {
    auto key = [](float f) {
        auto bits = std::bit_cast<std::int32_t>(f);
        // Flipping the lower 31 bits of a negative value reverses the order of the negatives, so
        // that plain integer comparison sorts larger magnitudes lower.
        return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
    };
    return key(a) < key(b);
}

// A floor of 0.004 gives a threshold of 0.012; a floor of 0.0005 would give 0.0015 and is raised
// to 0.003. With no level recorded the floor is the largest float, the product is infinite and
// nothing passes.
float speech_threshold(float noise_floor) {
    return std::max(kFloorFactor * noise_floor, kLowestSpeechLevel);
}

// The pass test of a cut: against the floor and peak of now, not of when the frame arrived.
struct PassTest {
    float threshold;
    float peak_share;
    bool operator()(float level) const { return level > threshold && level > peak_share; }
};

PassTest current_pass_test(const Segmenter& s) {
    return PassTest{speech_threshold(s.recent_levels.minimum()), kPeakShare * s.peak};
}

// Runs after each frame once the segment contains speech. From 132 frames (3.96 s) a pause of 20
// frames cuts, from 330 frames one of 12 is enough, and from 660 frames (19.8 s) a cut is made
// even without a pause.
void cut_check(Segmenter& s, std::vector<Segment>& out) {
    const std::size_t n = s.frame_levels.size();
    if (n <= kLongestUncutSegment) return;

    const std::uint64_t pause = n < kLongPauseUntil ? kLongPause : kShortPause;
    if (s.trailing_silence >= pause) {
        // Takes all n frames, so samples, levels and counters start again from empty even when the
        // segment is discarded for too little speech.
        std::optional<Segment> segment = segmenter_take(s, n);
        if (segment) {
            // The last 300 ms of the segment become the pre-roll of the next one.
            s.segment_samples.assign(segment->end() - kCarriedSamples, segment->end());
            const std::size_t levels = s.recent_levels.size();
            for (std::size_t i = levels - kCarriedFrames; i < levels; ++i)
                s.frame_levels.push_back(s.recent_levels[i]);
            // The carried frames are the end of a pause of at least 12, so they are all silence.
            // speech_frames stays 0, which makes them the rolling pre-roll of process_frame.
            s.trailing_silence = kCarriedFrames;
            out.push_back(std::move(*segment));
        }
        return;
    }

    if (n <= kLongestUnforcedSegment) return;
    // Searches the last 99 frames only, so the cut falls near the end. On equal levels the
    // earliest frame wins, because the comparison is strict.
    std::size_t quietest = n - kForcedCutWindow;
    for (std::size_t i = quietest + 1; i < n; ++i) {
        if (total_less(s.frame_levels[i], s.frame_levels[quietest])) quietest = i;
    }
    // The quietest frame closes this segment; the frames after it, up to 98, begin the next one,
    // so no audio is lost or repeated by the split.
    if (std::optional<Segment> segment = segmenter_take(s, quietest + 1))
        out.push_back(std::move(*segment));
}

void process_frame(Segmenter& s, std::span<const float> frame, std::vector<Segment>& out) {
    float sum = 0.0f;
    for (float sample : frame) sum += sample * sample;
    const float rms = std::sqrt(sum / static_cast<float>(kFrameLength));

    s.total_frames += 1;
    s.loudest = max_level(s.loudest, rms);
    if (rms < kSilentLevel) s.silent_frames += 1;
    if (rms > kSaturatedLevel) s.saturated_frames += 1;

    s.recent_levels.push_back(rms);
    if (s.recent_levels.size() > kNoiseWindow) s.recent_levels.pop_front();
    // The current frame is already in the window, so a steady sound becomes its own floor: after
    // 99 equal frames the threshold is three times that level and it no longer counts as speech.
    const float noise_floor = s.recent_levels.minimum();

    s.peak = s.peak * kPeakDecay;
    const bool speech = rms > kPeakShare * s.peak && rms > speech_threshold(noise_floor);

    s.segment_samples.insert(s.segment_samples.end(), frame.begin(), frame.end());
    s.frame_levels.push_back(rms);

    if (speech) {
        const std::size_t levels = s.recent_levels.size();
        if (levels >= 3) {
            // The peak follows loud speech only once it lasts three frames.
            const float last_three =
                min_level(min_level(s.recent_levels[levels - 1], s.recent_levels[levels - 2]),
                          s.recent_levels[levels - 3]);
            s.peak = max_level(s.peak, last_three);
        }
        // Counters are updated before cut_check, which reads trailing_silence. It is 0 here, so
        // after a speech frame only the forced cut can happen.
        s.speech_frames += 1;
        s.trailing_silence = 0;
        s.quiet_run = 0;
        s.heard = true;
        cut_check(s, out);
        return;
    }

    s.trailing_silence += 1;
    s.quiet_run += 1;
    if (s.speech_frames == 0) {
        // Before speech the segment is only a rolling pre-roll; there is nothing to cut.
        if (s.frame_levels.size() > kPreRollFrames) {
            // Samples and levels must lose the same oldest frame, or later cuts would land at the
            // wrong sample.
            s.segment_samples.erase(s.segment_samples.begin(),
                                    s.segment_samples.begin() + kFrameLength);
            s.frame_levels.erase(s.frame_levels.begin());
        }
        return;
    }
    cut_check(s, out);
}

}  // namespace

void LevelRing::push_back(float level) {
    // process_frame pushes before it drops the oldest value, so the ring holds 100 for a moment;
    // the spare place keeps this branch from taking effect there.
    if (size_ == kCapacity) pop_front();
    values_[(head_ + size_) % kCapacity] = level;
    ++size_;
}

void LevelRing::pop_front() {
    if (size_ == 0) return;
    head_ = (head_ + 1) % kCapacity;
    --size_;
}

float LevelRing::minimum() const {
    float lowest = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < size_; ++i) lowest = min_level(lowest, (*this)[i]);
    return lowest;
}

// With 100 samples pending, a block of 1,000 gives 380 to finish that frame, 480 as a frame of its
// own, and leaves 140 pending.
std::vector<Segment> segmenter_push(Segmenter& s, std::span<const float> samples) {
    std::vector<Segment> out;
    std::size_t used = 0;
    if (!s.pending_frame.empty()) {
        const std::size_t wanted = kFrameLength - s.pending_frame.size();
        used = std::min(wanted, samples.size());
        s.pending_frame.insert(s.pending_frame.end(), samples.begin(), samples.begin() + used);
        // The block was too short to finish the frame, and all of it is now stored.
        if (s.pending_frame.size() < kFrameLength) return out;
        process_frame(s, s.pending_frame, out);
        s.pending_frame.clear();
    }
    // Whole frames straight from the caller's block, without going through the frame buffer.
    while (samples.size() - used >= kFrameLength) {
        process_frame(s, samples.subspan(used, kFrameLength), out);
        used += kFrameLength;
    }
    s.pending_frame.insert(s.pending_frame.end(), samples.begin() + used, samples.end());
    return out;
}

// Also recounts speech_frames and trailing_silence for the frames that stay, using the current
// floor and peak, so they can differ from the counts made on arrival. quiet_run and heard are left
// alone, since they describe the stream and not the segment.
std::optional<Segment> segmenter_take(Segmenter& s, std::size_t n) {
    n = std::min(n, s.frame_levels.size());
    const std::size_t split = std::min(n * kFrameLength, s.segment_samples.size());

    // Only the remainder is copied; the candidate keeps the segment's storage.
    Segment candidate = std::move(s.segment_samples);
    s.segment_samples.assign(candidate.begin() + split, candidate.end());
    candidate.resize(split);

    const PassTest passes = current_pass_test(s);
    const auto cut_levels = s.frame_levels.begin() + static_cast<std::ptrdiff_t>(n);
    const auto passed =
        static_cast<std::size_t>(std::count_if(s.frame_levels.begin(), cut_levels, passes));
    s.frame_levels.erase(s.frame_levels.begin(), cut_levels);

    if (s.frame_levels.empty()) {
        s.speech_frames = 0;
        s.trailing_silence = 0;
    } else {
        std::uint64_t speech = 0;
        std::uint64_t after_last = 0;
        for (float level : s.frame_levels) {
            if (passes(level)) {
                speech += 1;
                after_last = 0;
            } else {
                after_last += 1;
            }
        }
        s.speech_frames = speech;
        s.trailing_silence = after_last;
    }

    if (passed >= kSpeechToKeepCut) return candidate;
    return std::nullopt;
}

// Works on its own copy, so a caller that still needs the segmenter may pass it without moving. At
// least 7 speech frames are required.
std::optional<Segment> segmenter_finish(Segmenter s) {
    s.segment_samples.insert(s.segment_samples.end(), s.pending_frame.begin(),
                             s.pending_frame.end());
    if (s.speech_frames <= kSpeechToKeepLast) return std::nullopt;

    const float threshold = speech_threshold(s.recent_levels.minimum());
    const std::size_t n = s.frame_levels.size();
    std::uint64_t quiet = 0;
    // Compares with the threshold only, not the peak share, so soft sounds above the noise end the
    // count and are not trimmed.
    for (std::size_t i = n; i > 0 && s.frame_levels[i - 1] <= threshold; --i) quiet += 1;

    const std::uint64_t tail = std::min(s.trailing_silence, quiet);
    if (tail >= kShortestTrimmedTail) {
        // Keeps 17 frames of the trailing silence; the rest and the partial frame go.
        s.segment_samples.resize((n - tail) * kFrameLength + kKeptTailSamples);
    }
    return std::move(s.segment_samples);
}

void segment_and_send(Segmenter& segmenter, util::Sender<Segment>& sender,
                      std::vector<float> block) {
    // Segments leave in the order they were completed, which the receiver relies on when it
    // numbers them.
    for (Segment& segment : segmenter_push(segmenter, block)) (void)sender.send(std::move(segment));
}

}  // namespace lumova::dictation
