#pragma once
// Energy-based speech segmenter: cuts a 16 kHz mono float stream into speech segments that can be
// transcribed one by one while the user keeps speaking. Single-threaded; owned by its stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/channel.hpp"

namespace lumova::dictation {

inline constexpr std::size_t kSampleRate = 16'000;
inline constexpr std::size_t kFrameLength = 480;  // 30 ms

// One speech segment: mono 16 kHz 32-bit float samples, owned by whoever receives it.
using Segment = std::vector<float>;

// The levels of the most recent frames, oldest first, in fixed storage so that the per-frame work
// never allocates. Holds at most 99 values once a frame has been processed.
class LevelRing {
public:
    static constexpr std::size_t kCapacity = 100;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // 0 is the oldest value.
    float operator[](std::size_t i) const { return values_[(head_ + i) % kCapacity]; }
    float back() const { return (*this)[size_ - 1]; }
    void push_back(float level);
    void pop_front();
    // The smallest value, ignoring NaN; the largest finite float when there is none.
    float minimum() const;

private:
    std::array<float, kCapacity> values_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct Segmenter {
    Segmenter() { pending_frame.reserve(kFrameLength); }

    std::vector<float> segment_samples;  // the segment being built, whole frames only
    std::vector<float> frame_levels;     // RMS of each frame of segment_samples
    std::vector<float> pending_frame;    // samples since the last complete frame (0 to 479)
    LevelRing recent_levels;             // spans segment boundaries; its minimum is the noise floor
    std::uint64_t speech_frames = 0;     // speech frames of the segment being built
    std::uint64_t trailing_silence = 0;  // non-speech frames since its last speech frame
    std::uint64_t total_frames = 0;
    std::uint64_t silent_frames = 0;     // RMS < 1e-6
    std::uint64_t saturated_frames = 0;  // RMS > 0.3
    std::uint64_t quiet_run = 0;         // non-speech frames since the latest speech frame
    float peak = 0.0f;                   // slowly decaying level of recent speech
    float loudest = 0.0f;
    bool heard = false;  // true once any frame passed the speech test
};

// Feeds samples (any length); returns the segments they completed, in order.
std::vector<Segment> segmenter_push(Segmenter& segmenter, std::span<const float> samples);

// Splits the first n frames off the segment being built; they are returned when at least 10 of
// them pass the speech test against the current floor and peak, and discarded otherwise.
std::optional<Segment> segmenter_take(Segmenter& segmenter, std::size_t n);

// Ends the stream: the last segment (which may end with a partial frame), or none.
std::optional<Segment> segmenter_finish(Segmenter segmenter);

// Pushes one block and sends each finished segment on the (unbounded) segment channel, in order.
// A segment the receiver is no longer there for is dropped without a report.
void segment_and_send(Segmenter& segmenter, util::Sender<Segment>& sender,
                      std::vector<float> block);

}  // namespace lumova::dictation
