#pragma once
// Small pictures that claim a large size, made at test time: a real stream of a few pixels whose
// header then states the size that costs the decoder its memory.
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumova::testing {

using PictureBytes = std::vector<std::uint8_t>;

// A progressive JPEG of 16 x 16 pixels (CMYK or RGB, with its chroma subsampling) whose frame
// header then claims width x height.
inline PictureBytes progressive_jpeg_claiming(std::uint16_t width, std::uint16_t height, bool cmyk,
                                              int subsampling = TJSAMP_444) {
    const int side = 16, channels = cmyk ? 4 : 3;
    std::vector<unsigned char> pixels(std::size_t(side) * side * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(tj, pixels.data(), side, side * channels, side, cmyk ? TJPF_CMYK : TJPF_RGB,
                    &out, &size, subsampling, 90, TJFLAG_PROGRESSIVE);
    PictureBytes bytes;
    if (rc == 0) bytes.assign(out, out + size);
    if (out) tjFree(out);
    tjDestroy(tj);
    // The progressive frame header: marker, length (2), precision (1), height (2), width (2).
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            bytes[i + 5] = std::uint8_t(height >> 8);
            bytes[i + 6] = std::uint8_t(height);
            bytes[i + 7] = std::uint8_t(width >> 8);
            bytes[i + 8] = std::uint8_t(width);
            break;
        }
    return bytes;
}

namespace detail {
inline void put_le(PictureBytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put_chunk(PictureBytes& b, const char* fourcc, const PictureBytes& data) {
    b.insert(b.end(), fourcc, fourcc + 4);
    put_le(b, std::uint32_t(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
}
}  // namespace detail

// An animated WebP whose canvas is canvas_w x canvas_h, with one lossless frame of the given RGBA
// pixels at (x, y) (even numbers, as the format stores their halves).
inline PictureBytes animated_webp(std::uint32_t canvas_w, std::uint32_t canvas_h,
                                  const std::uint8_t* rgba, int frame_w, int frame_h,
                                  std::uint32_t x = 0, std::uint32_t y = 0) {
    using detail::put_chunk;
    using detail::put_le;
    std::uint8_t* encoded = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba, frame_w, frame_h, frame_w * 4, &encoded);
    // The still picture's own chunk (after "RIFF", its size and "WEBP") is the frame's data.
    PictureBytes frame_chunk;
    if (n > 12) frame_chunk.assign(encoded + 12, encoded + n);
    WebPFree(encoded);

    PictureBytes vp8x;
    vp8x.push_back(0x02);  // animation
    put_le(vp8x, 0, 3);
    put_le(vp8x, canvas_w - 1, 3);
    put_le(vp8x, canvas_h - 1, 3);
    PictureBytes anim;
    put_le(anim, 0, 4);  // background
    put_le(anim, 0, 2);  // loops
    PictureBytes anmf;
    put_le(anmf, x / 2, 3);
    put_le(anmf, y / 2, 3);
    put_le(anmf, std::uint32_t(frame_w - 1), 3);
    put_le(anmf, std::uint32_t(frame_h - 1), 3);
    put_le(anmf, 100, 3);  // duration
    anmf.push_back(0);
    anmf.insert(anmf.end(), frame_chunk.begin(), frame_chunk.end());

    PictureBytes body = {'W', 'E', 'B', 'P'};
    put_chunk(body, "VP8X", vp8x);
    put_chunk(body, "ANIM", anim);
    put_chunk(body, "ANMF", anmf);
    PictureBytes file = {'R', 'I', 'F', 'F'};
    put_le(file, std::uint32_t(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// An animated WebP whose canvas is canvas_w x canvas_h around one lossless frame of 1 x 1.
inline PictureBytes animated_webp_canvas(std::uint32_t canvas_w, std::uint32_t canvas_h) {
    const std::uint8_t rgba[4] = {200, 100, 50, 255};
    return animated_webp(canvas_w, canvas_h, rgba, 1, 1);
}

// A PNG header claiming width x height RGBA over a damaged scrap of pixel data.
inline PictureBytes png_claiming(std::uint32_t width, std::uint32_t height) {
    auto be32 = [](PictureBytes& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    PictureBytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const PictureBytes& data) {
        be32(file, std::uint32_t(data.size()));
        PictureBytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        file.insert(file.end(), typed.begin(), typed.end());
        be32(file, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    PictureBytes header;
    be32(header, width);
    be32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00});
    chunk("IEND", {});
    return file;
}

// A JPEG made by turbojpeg from 8-bit samples of 1, 3 or 4 channels (grey, RGB or CMYK).
inline PictureBytes turbojpeg_of(const std::vector<std::uint8_t>& samples, int width, int height,
                                 int pixel_format, int subsampling, int quality, int flags) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, samples.data(), width, 0, height, pixel_format, &out, &size,
                               subsampling, quality, flags);
    PictureBytes bytes;
    if (rc == 0) bytes.assign(out, out + size);
    if (out) tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// One scan of a JPEG: from its SOS marker to the end of its entropy-coded data, and what it codes.
struct JpegScan {
    std::size_t start = 0, data = 0, end = 0;  // SOS marker, first data byte, next marker
    int components = 0, ss = 0, se = 0, ah = 0, al = 0;
};

// The scans of a well-formed JPEG, in file order.
inline std::vector<JpegScan> jpeg_scans(const PictureBytes& b) {
    std::vector<JpegScan> scans;
    std::size_t at = 2;
    while (at + 4 <= b.size() && b[at] == 0xFF) {
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xD9) break;
        const std::size_t length = (std::size_t(b[at + 2]) << 8) | b[at + 3];
        if (marker != 0xDA) {
            at += 2 + length;
            continue;
        }
        JpegScan scan;
        scan.start = at;
        scan.components = b[at + 4];
        const std::size_t tail = at + 5 + 2 * std::size_t(scan.components);
        if (tail + 3 > b.size()) break;
        scan.ss = b[tail];
        scan.se = b[tail + 1];
        scan.ah = b[tail + 2] >> 4;
        scan.al = b[tail + 2] & 15;
        scan.data = at + 2 + length;
        std::size_t end = scan.data;
        // Stuffed zeros and restart markers belong to the data.
        while (end + 1 < b.size() &&
               !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] < 0xD0 || b[end + 1] > 0xD7)))
            ++end;
        scan.end = end + 1 < b.size() ? end : b.size();
        scans.push_back(scan);
        at = scan.end;
    }
    return scans;
}

// The progressive JPEG with its smallest AC scan (a few end-of-band runs on a flat picture)
// repeated until the file has `total` scans; the copies follow the original, under the same tables.
inline PictureBytes with_repeated_ac_scan(const PictureBytes& jpeg, std::size_t total) {
    const auto scans = jpeg_scans(jpeg);
    const JpegScan* smallest = nullptr;
    for (const auto& s : scans)
        if (s.ss > 0 && (!smallest || s.end - s.start < smallest->end - smallest->start))
            smallest = &s;
    if (!smallest || total < scans.size()) return jpeg;
    PictureBytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(smallest->end));
    const PictureBytes copy(jpeg.begin() + std::ptrdiff_t(smallest->start),
                            jpeg.begin() + std::ptrdiff_t(smallest->end));
    for (std::size_t i = scans.size(); i < total; ++i)
        out.insert(out.end(), copy.begin(), copy.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(smallest->end), jpeg.end());
    return out;
}

// A flat grey progressive JPEG of width x height with `total` scans, its smallest repeated.
inline PictureBytes many_scan_grey_jpeg(int width, int height, std::size_t total) {
    const std::vector<std::uint8_t> grey(std::size_t(width) * std::size_t(height), 128);
    return with_repeated_ac_scan(
        turbojpeg_of(grey, width, height, TJPF_GRAY, TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE), total);
}

// A photo-like RGB picture: smooth ramps under fine noise, so that its data is spread evenly over
// its rows as a camera's is.
inline std::vector<std::uint8_t> noisy_rgb(int width, int height) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int base = c == 0 ? x * 200 / width : c == 1 ? y * 200 / height : 100;
                px[c] = std::uint8_t(base + int(seed >> 26));
            }
        }
    return rgb;
}

// The first `length` bytes of a file.
inline PictureBytes cut(const PictureBytes& b, std::size_t length) {
    return PictureBytes(b.begin(), b.begin() + std::ptrdiff_t(std::min(length, b.size())));
}

}  // namespace lumova::testing
