/*
 * Recognises a picture format by its leading bytes and reads the width and height at that format's
 * fixed offsets, or, for JPEG, by walking its segments. `peek_picture_size` picks the format, and
 * the matching reader checks that enough bytes are present before using the unchecked integer
 * helpers. A picture cut off too early gives nothing. Sizes are returned as stated, zero included;
 * `within_decoded_limit` is the separate test that refuses those.
 */
#include "media/picture_size.hpp"

#include <cstring>

#include "media/picture.hpp"

namespace lumova::media {

namespace {

using Bytes = std::span<const std::uint8_t>;

// These helpers don't check bounds: the caller must have proved that every byte they read exists.
std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t(b[at]) << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | (std::uint32_t(b[at + 1]) << 8); }
std::uint32_t le24(Bytes b, std::size_t at) {
    return le16(b, at) | (std::uint32_t(b[at + 2]) << 16);
}

bool starts_with(Bytes b, std::size_t at, const char* text) {
    const auto n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

std::optional<PeekedSize> png_size(Bytes b) {
    // Signature, then the first chunk, which must be IHDR: length, type, width, height.
    if (b.size() < 24 || !starts_with(b, 12, "IHDR")) return std::nullopt;
    return PeekedSize{be32(b, 16), be32(b, 20)};
}

bool is_frame_marker(std::uint8_t m) {
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

std::optional<PeekedSize> jpeg_size(Bytes b) {
    // Starts just past the two-byte start marker that the caller matched.
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field; reading one would take the following
        // bytes for a length and lose the segment boundaries.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
        const std::uint32_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        if (is_frame_marker(marker)) {
            if (at + 9 > b.size()) return std::nullopt;
            // The frame header states height before width, after the length and a precision byte.
            return PeekedSize{be16(b, at + 7), be16(b, at + 5)};
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20. A jump past the end just ends the loop.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<PeekedSize> gif_size(Bytes b) {
    if (b.size() < 10) return std::nullopt;
    return PeekedSize{le16(b, 6), le16(b, 8)};
}

std::optional<PeekedSize> webp_size(Bytes b) {
    if (starts_with(b, 12, "VP8 ")) {
        // Frame tag (3 bytes), start code (3), then 14-bit width and height.
        if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
        // The top two bits of each field are a scaling hint, not part of the size.
        return PeekedSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (starts_with(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2F) return std::nullopt;
        const std::uint32_t bits = b[21] | (std::uint32_t(b[22]) << 8) |
                                   (std::uint32_t(b[23]) << 16) | (std::uint32_t(b[24]) << 24);
        // Both sizes are stored less one, in 14 bits each: 640 by 480 is packed as 639 | (479 <<
        // 14).
        return PeekedSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts_with(b, 12, "VP8X")) {
        if (b.size() < 30) return std::nullopt;
        return PeekedSize{le24(b, 24) + 1, le24(b, 27) + 1};
    }
    return std::nullopt;
}

}  // namespace

std::optional<PeekedSize> peek_picture_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0)
        return png_size(bytes);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return jpeg_size(bytes);
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return gif_size(bytes);
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return webp_size(bytes);
    return std::nullopt;
}

bool within_decoded_limit(PeekedSize size) {
    // A zero side must be refused explicitly, as its product of 0 would pass the limit.
    return size.width > 0 && size.height > 0 &&
           std::uint64_t(size.width) * size.height * 4 <= max_decoded_picture_bytes;
}

}  // namespace lumova::media
