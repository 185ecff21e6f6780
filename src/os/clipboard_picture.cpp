#include "os/clipboard_picture.hpp"

#include <new>
#include <span>

#include "media/picture_size.hpp"
#include "util/encoding.hpp"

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
    std::string input;
    input.reserve(8 + 4096);
    for (auto v : {picture.width, picture.height}) {
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    const std::uint64_t rgba_size = std::uint64_t(picture.pixels.size()) / 3 * 4;
    for (std::uint64_t i = 0, n = 0; i < rgba_size && n < 4096; i += 97, ++n) {
        const std::uint64_t pixel = i / 4, channel = i % 4;
        input.push_back(channel == 3 ? static_cast<char>(0xFF)
                                     : static_cast<char>(picture.pixels[pixel * 3 + channel]));
    }
    return util::siphash13(input);
}

}  // namespace lumova::os
