#pragma once
// The shared picture facility: decoding of PNG, JPEG, GIF and WebP into 8-bit RGB, resizing
// (triangle and box filters) and JPEG encoding. Every picture the model sees goes through
// `encode_model_jpeg`.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "documents/captured_file.hpp"

namespace lumova::media {

using documents::Bytes;

// A decoded picture: 8-bit RGB, rows top to bottom, no padding (pixels.size() == width*height*3).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;
};

// The largest picture read: one whose decoded form, as 8-bit RGBA, takes at most this much.
inline constexpr std::uint64_t max_decoded_picture_bytes = 512ull * 1024 * 1024;

// What a decoder may hold at once for one picture: its result and its working buffers (a
// progressive JPEG's coefficients, a lossless WebP's frame, an interlaced PNG's rows), counted
// from the picture's header before anything is allocated. Together with the file's bytes, a read
// stays under 1 GB. A picture within the size limit whose decoding at the asked size would take
// more is refused like an oversized one (a four-component progressive JPEG of over 100
// megapixels; at full size, also the largest progressive or lossless ones).
inline constexpr std::uint64_t max_decoder_working_bytes = 800ull * 1024 * 1024;

// The most scans a JPEG may have; a file of more is refused as damaged when the next one starts.
// Each scan of a progressive file is decoded over the whole picture's coefficients: a scan of a
// few end-of-band runs is about a hundred bytes of file but milliseconds of work on a large
// picture, so thousands of them held a core for minutes. Encoders write about ten (six for grey
// and ten for colour by default, a few dozen for those that search for the smallest file): 300 is
// far above any of them and keeps the work on the largest pictures within a few seconds.
inline constexpr unsigned max_jpeg_scans = 300;

enum class PictureFormat { Png, Jpeg, Gif, Webp };

// The format recognised from the first bytes, or nothing.
std::optional<PictureFormat> sniff_picture_format(std::span<const std::uint8_t> bytes);

// Whether a JPEG's EXIF orientation tag turns the picture upright. Cameras and phones store the
// sensor's rows and say in the tag how to turn them; a JPEG inside a PDF is shown as stored.
enum class ExifOrientation { Apply, Ignore };

// Decodes the first frame of a PNG, JPEG, GIF or WebP (recognised from its content). Alpha is
// dropped (the colour values stay as stored); grey and palette pictures become RGB; CMYK JPEGs
// are converted; a JPEG is turned as its EXIF orientation says (a missing or invalid tag changes
// nothing) unless asked not to. With `max_side` (not 0) the picture comes fitted within
// max_side x max_side as `shrink_to_fit` says, with the triangle filter, and is decoded no larger
// than that needs (a JPEG at a reduced scale, a PNG row by row, a WebP scaled by its decoder),
// which bounds the memory of the largest pictures. A picture over `max_decoded_picture_bytes`, or
// whose decoding would take over `max_decoder_working_bytes`, is refused before its pixels are
// allocated. A JPEG of over `max_jpeg_scans` scans, or whose data ends before 90 % of its rows came
// (one lacking only its end marker is read), is refused as damaged. The error text is the decoder's
// reason, meant for the log, not for users.
std::expected<Picture, std::string> decode_picture(
    std::span<const std::uint8_t> bytes, ExifOrientation orientation = ExifOrientation::Apply,
    std::uint32_t max_side = 0);

// The EXIF orientation (1 to 8) of a JPEG, or nothing when it has no valid tag.
std::optional<unsigned> jpeg_exif_orientation(std::span<const std::uint8_t> bytes);

// The picture turned and mirrored as EXIF orientation `tag` (1 to 8) says; other values leave it.
Picture apply_exif_orientation(const Picture& picture, unsigned tag);

// A picture made from 8-bit samples with 1 (grey), 3 (RGB) or 4 (RGBA, alpha dropped)
// channels per pixel, rows packed; nothing when the buffer does not match the sizes. With
// `max_side` (not 0) it comes fitted within max_side x max_side as `decode_picture` does.
std::optional<Picture> picture_from_samples(std::uint32_t width, std::uint32_t height,
                                            unsigned channels,
                                            std::span<const std::uint8_t> samples,
                                            std::uint32_t max_side = 0);

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size that fits (width, height) in the box keeping the aspect ratio: ratio = the smaller of
// box_w / width and box_h / height, each side times the ratio rounded half away from zero and at
// least 1. Enlarges pictures smaller than the box. Zero sides give zero sides.
PictureSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box_w,
                       std::uint32_t box_h);

// As `fit_within`, but a picture whose larger side is at most `max_side` keeps its size.
PictureSize shrink_to_fit(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Resampling to an exact size: triangle (bilinear) or box (each target pixel is the average of the
// source pixels it covers). An empty picture or a zero target gives an empty picture.
Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height);
Picture resize_box(const Picture& picture, std::uint32_t width, std::uint32_t height);

// Baseline JPEG of the picture, quality 1..100 (4:2:0 chroma).
std::expected<Bytes, std::string> encode_jpeg(const Picture& picture, int quality);

// The form in which every picture reaches the model: fitted within 896 x 896 (triangle filter,
// only when larger) and encoded as JPEG quality 85.
inline constexpr std::uint32_t model_picture_side = 896;
inline constexpr int model_jpeg_quality = 85;
std::expected<Bytes, std::string> encode_model_jpeg(const Picture& picture);

}  // namespace lumova::media
