#pragma once
// The clipboard's picture, read as the file reader reads a picture file: its size checked from
// its header while it arrives, then the same decoder and the same decoded-size limit. What comes
// under `image/png` is taken only as a PNG: other bytes there are no picture, whatever they are.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/picture.hpp"
#include "shell/app.hpp"

namespace lumova::os {

// Whether the bytes start with the PNG signature.
bool has_png_signature(std::string_view bytes);

// Whether a transfer whose first bytes are `head` may go on: false once they are not a PNG's, once
// its header states a picture past the decoded-size limit, or when no header shows in its first
// MiB.
bool picture_start_acceptable(std::string_view head);

// The clipboard's PNG bytes, once their header was found acceptable; none otherwise.
std::optional<std::string> read_clipboard_png_bytes(const shell::App& app);

// A PNG's bytes decoded, fitted within max_side x max_side (0: whole) and never decoded larger
// than that needs; none when they are not an acceptable PNG or do not decode.
std::optional<media::Picture> decode_clipboard_png(std::string_view png, std::uint32_t max_side);

// The clipboard's PNG, decoded as decode_clipboard_png does.
std::optional<media::Picture> read_clipboard_picture(const shell::App& app,
                                                     std::uint32_t max_side = 0);

// The fingerprint of a clipboard picture from its encoded bytes, hashed whole (its header states
// its size). Nothing is decoded, so a picture that costs much to decode costs nothing here; 0 when
// the bytes are not an acceptable PNG.
std::uint64_t fingerprint_png(std::string_view png);

}  // namespace lumova::os
