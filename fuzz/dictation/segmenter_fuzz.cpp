// Any stream of samples: the segments do not depend on how the stream is cut into blocks, cut
// segments hold whole frames, and the segment being built stays bounded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "dictation/segmenter.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumova::dictation;
    // 700 frames (21 s) reach every cut rule, forced cuts included.
    if (size < 2 || size > 701) return 0;
    const std::size_t block = static_cast<std::size_t>(data[0]) * 8 + 1;
    // Each byte is one level step; a byte repeated as a frame keeps inputs short yet long enough
    // to reach the cut rules.
    std::vector<float> samples((size - 1) * kFrameLength);
    for (std::size_t i = 1; i < size; ++i) {
        const float level = static_cast<float>(data[i]) / 255.0f;
        float* frame = samples.data() + (i - 1) * kFrameLength;
        for (std::size_t k = 0; k < kFrameLength; k += 2) {
            frame[k] = level;
            frame[k + 1] = -level;
        }
    }
    if (data[0] & 1) samples.resize(samples.size() - data[0] / 2);

    Segmenter whole;
    std::vector<Segment> expected = segmenter_push(whole, samples);
    for (const Segment& s : expected) check(s.size() % kFrameLength == 0 && !s.empty());
    check(whole.segment_samples.size() <= 660 * kFrameLength);
    check(whole.recent_levels.size() <= 99);
    if (auto last = segmenter_finish(std::move(whole))) expected.push_back(std::move(*last));

    Segmenter pieces;
    std::vector<Segment> got;
    const std::span<const float> all(samples);
    for (std::size_t at = 0; at < all.size(); at += block) {
        for (Segment& s : segmenter_push(pieces, all.subspan(at, std::min(block, all.size() - at))))
            got.push_back(std::move(s));
    }
    if (auto last = segmenter_finish(std::move(pieces))) got.push_back(std::move(*last));
    check(got == expected);
    return 0;
}
