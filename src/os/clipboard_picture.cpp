#include "os/clipboard_picture.hpp"

#include <new>
#include <span>

#include "media/picture_size.hpp"
#include "os/clipboard_fingerprint.hpp"

namespace lumova::os {

namespace {

constexpr std::size_t header_search = 1u << 20;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool picture_start_acceptable(std::string_view head) {
    if (auto size = media::peek_picture_size(as_bytes(head)))
        return media::within_decoded_limit(*size);
    return head.size() < header_search;
}

std::optional<media::Picture> read_clipboard_picture(const shell::App& app) {
    auto png = app.read_clipboard_png(picture_start_acceptable);
    if (!png) return std::nullopt;
    const auto size = media::peek_picture_size(as_bytes(*png));
    if (!size || !media::within_decoded_limit(*size)) return std::nullopt;
    try {
        auto picture = media::decode_picture(as_bytes(*png));
        if (!picture) return std::nullopt;
        return std::move(*picture);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a picture too large for this memory is no picture
    }
}

std::uint64_t fingerprint_picture(const media::Picture& picture) {
    const std::uint64_t rgba_size = std::uint64_t(picture.pixels.size()) / 3 * 4;
    return fingerprint_image(picture.width, picture.height, rgba_size, [&](std::uint64_t i) {
        const std::uint64_t pixel = i / 4, channel = i % 4;
        return channel == 3 ? static_cast<char>(0xFF)
                            : static_cast<char>(picture.pixels[pixel * 3 + channel]);
    });
}

}  // namespace lumova::os
