#pragma once
// The clipboard's picture, read as the file reader reads a picture file: its size checked from
// its header while it arrives, then the same decoder and the same decoded-size limit.
#include <cstdint>
#include <optional>
#include <string_view>

#include "media/picture.hpp"
#include "shell/app.hpp"

namespace lumova::os {

// Whether a transfer whose first bytes are `head` may go on: false once its header states a
// picture past the decoded-size limit, or when no picture header shows in its first MiB.
bool picture_start_acceptable(std::string_view head);

// The clipboard's PNG, decoded; none when there is none, it is too large, or it does not decode.
std::optional<media::Picture> read_clipboard_picture(const shell::App& app);

// The fingerprint of a decoded picture as of its RGBA pixels, the alpha the decoder dropped taken
// as opaque.
std::uint64_t fingerprint_picture(const media::Picture& picture);

}  // namespace lumova::os
