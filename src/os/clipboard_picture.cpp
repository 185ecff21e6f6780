#include "os/clipboard_picture.hpp"

#include <new>
#include <span>

#include "media/picture_size.hpp"
#include "util/encoding.hpp"

namespace lumova::os {

namespace {

constexpr std::size_t header_search = 1u << 20;
constexpr std::string_view png_signature{"\x89PNG\r\n\x1a\n", 8};

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<media::PeekedSize> acceptable_size(std::string_view png) {
    if (!has_png_signature(png)) return std::nullopt;
    const auto size = media::peek_picture_size(as_bytes(png));
    if (!size || !media::within_decoded_limit(*size)) return std::nullopt;
    return size;
}

}  // namespace

bool has_png_signature(std::string_view bytes) { return bytes.starts_with(png_signature); }

bool picture_start_acceptable(std::string_view head) {
    // A progressive JPEG of thousands of scans offered as `image/png` would cost minutes to
    // decode: it is given up at its first bytes.
    if (!png_signature.starts_with(head.substr(0, png_signature.size()))) return false;
    if (head.size() < png_signature.size()) return true;
    if (auto size = media::peek_picture_size(as_bytes(head)))
        return media::within_decoded_limit(*size);
    return head.size() < header_search;
}

std::optional<std::string> read_clipboard_png_bytes(const shell::App& app) {
    auto png = app.read_clipboard_png(picture_start_acceptable);
    if (!png || !acceptable_size(*png)) return std::nullopt;
    return png;
}

std::optional<media::Picture> decode_clipboard_png(std::string_view png, std::uint32_t max_side) {
    if (!acceptable_size(png)) return std::nullopt;
    try {
        auto picture =
            media::decode_picture(as_bytes(png), media::ExifOrientation::Apply, max_side);
        if (!picture) return std::nullopt;
        return std::move(*picture);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a picture too large for this memory is no picture
    }
}

std::optional<media::Picture> read_clipboard_picture(const shell::App& app,
                                                     std::uint32_t max_side) {
    auto png = read_clipboard_png_bytes(app);
    if (!png) return std::nullopt;
    return decode_clipboard_png(*png, max_side);
}

std::uint64_t fingerprint_png(std::string_view png) {
    // Its header already states its size; a text's fingerprint never starts with its signature,
    // which is not UTF-8.
    return acceptable_size(png) ? util::siphash13(png) : 0;
}

}  // namespace lumova::os
