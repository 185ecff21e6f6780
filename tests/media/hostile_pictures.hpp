#pragma once
// Small pictures that claim a large size, made at test time: a real stream of a few pixels whose
// header then states the size that costs the decoder its memory.
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zlib.h>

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

}  // namespace lumova::testing
