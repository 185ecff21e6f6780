#pragma once
// A picture's size from its header alone, so that a picture too large to decode is refused
// before its pixels are read (or even all of its bytes are).
#include <cstdint>
#include <optional>
#include <span>

namespace lumova::media {

struct PeekedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PeekedSize&) const = default;
};

// The width and height a PNG (IHDR), JPEG (its frame header), GIF (logical screen) or WebP
// (VP8, VP8L or VP8X canvas) states; nothing when the bytes are not one of these or end before
// the size. The bytes may be only the start of the file.
std::optional<PeekedSize> peek_picture_size(std::span<const std::uint8_t> bytes);

// Whether a picture of that size stays within the decoded-picture limit (8-bit RGBA).
bool within_decoded_limit(PeekedSize size);

}  // namespace lumova::media
