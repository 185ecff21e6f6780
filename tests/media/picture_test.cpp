#include "media/picture.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "media/hostile_pictures.hpp"
#include "media/tool.hpp"
#include "util/child_role.hpp"

namespace lumova::media {
namespace {

using testing::read_bytes;
using testing::run_tool;
using testing::TempDir;

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * p.width + x) * 3;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}

void expect_near(Rgb got, Rgb want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

// A picture whose left half is one colour and right half another.
Bytes halves_rgba(std::uint32_t w, std::uint32_t h, Rgb left, Rgb right, std::uint8_t alpha) {
    Bytes rgba(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = x < w / 2 ? left : right;
            std::uint8_t* px = &rgba[(std::size_t(y) * w + x) * 4];
            px[0] = std::uint8_t(c.r);
            px[1] = std::uint8_t(c.g);
            px[2] = std::uint8_t(c.b);
            px[3] = alpha;
        }
    return rgba;
}

Bytes write_png(const std::string& path, std::uint32_t w, std::uint32_t h, const Bytes& samples,
                png_uint_32 format) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr));
    return read_bytes(path);
}

Bytes encode_with_turbojpeg(const Bytes& samples, int w, int h, int pixel_format) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(
        tjCompress2(tj, samples.data(), w, 0, h, pixel_format, &out, &size, TJSAMP_444, 95, 0), 0);
    Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A GIF with a two-entry palette: index 0 red, 1 blue; row y gets index y % 2 (stripes), so an
// interlaced file decoded in the wrong order shows the wrong stripes.
Bytes write_gif(const std::string& path, int w, int h, bool interlace) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    EXPECT_NE(gif, nullptr);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 1, 0, map), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, interlace, nullptr), GIF_OK);
    std::vector<int> rows;
    if (interlace) {
        const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = offsets[pass]; y < h; y += steps[pass]) rows.push_back(y);
    } else {
        for (int y = 0; y < h; ++y) rows.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(w));
    for (int y : rows) {
        std::fill(line.begin(), line.end(), GifPixelType(y % 2));
        EXPECT_EQ(EGifPutLine(gif, line.data(), w), GIF_OK);
    }
    GifFreeMapObject(map);
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return read_bytes(path);
}

void put_be32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(),
             {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

void put_chunk(Bytes& b, const char* type, const Bytes& data) {
    put_be32(b, std::uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put_be32(b, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A header that claims a size, then a scrap of pixel data whose checksum is wrong: enough for a
// decoder to learn the size, and damage it meets at the first row.
Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(b, "IHDR", ihdr);
    put_chunk(b, "IDAT", Bytes{0x78, 0x9C, 0x03, 0x00});
    b.back() ^= 1;
    return b;
}

TEST(PictureDecode, EachFormatGivesItsPixels) {
    TempDir dir;
    const Rgb red{250, 10, 20}, blue{5, 30, 240};

    // PNG with transparency: the colour values stay, the alpha goes.
    auto png =
        write_png(dir.file("a.png"), 8, 4, halves_rgba(8, 4, red, blue, 40), PNG_FORMAT_RGBA);
    auto p = decode_picture(png);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->width, 8u);
    EXPECT_EQ(p->height, 4u);
    ASSERT_EQ(p->pixels.size(), 8u * 4 * 3);
    expect_near(pixel(*p, 0, 0), red, 0);
    expect_near(pixel(*p, 7, 3), blue, 0);

    // Grey PNG becomes RGB.
    Bytes grey(6 * 2, 77);
    p = decode_picture(write_png(dir.file("g.png"), 6, 2, grey, PNG_FORMAT_GRAY));
    ASSERT_TRUE(p.has_value()) << p.error();
    expect_near(pixel(*p, 5, 1), {77, 77, 77}, 0);

    // JPEG (lossy: colours within a small margin, away from the edge between the halves).
    Bytes rgb;
    for (std::size_t i = 0; i < 32 * 16; ++i) {
        const bool left = (i % 32) < 16;
        const Rgb c = left ? red : blue;
        rgb.insert(rgb.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
    }
    p = decode_picture(encode_with_turbojpeg(rgb, 32, 16, TJPF_RGB));
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->width, 32u);
    expect_near(pixel(*p, 2, 8), red, 12);
    expect_near(pixel(*p, 29, 8), blue, 12);

    // GIF, plain and interlaced: the stripes must come out in row order.
    for (bool interlace : {false, true}) {
        p = decode_picture(write_gif(dir.file("s.gif"), 5, 11, interlace));
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(p->width, 5u);
        EXPECT_EQ(p->height, 11u);
        for (std::uint32_t y = 0; y < 11; ++y)
            expect_near(pixel(*p, 3, y), y % 2 ? Rgb{0, 0, 255} : Rgb{255, 0, 0}, 0);
    }

    // Lossless WebP with alpha.
    const Bytes rgba = halves_rgba(10, 6, red, blue, 128);
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), 10, 6, 40, &out);
    ASSERT_GT(n, 0u);
    Bytes webp(out, out + n);
    WebPFree(out);
    p = decode_picture(webp);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->width, 10u);
    EXPECT_EQ(p->height, 6u);
    expect_near(pixel(*p, 0, 0), red, 0);
    expect_near(pixel(*p, 9, 5), blue, 0);
}

TEST(PictureDecode, CmykJpegIsConverted) {
    // Inverted inks as most CMYK JPEGs store them: (255, 0, 255, 255) is magenta.
    Bytes cmyk;
    for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 255, 255});
    auto p = decode_picture(encode_with_turbojpeg(cmyk, 16, 16, TJPF_CMYK));
    ASSERT_TRUE(p.has_value()) << p.error();
    expect_near(pixel(*p, 8, 8), {255, 0, 255}, 6);
}

TEST(PictureDecode, AnimationsGiveTheirFirstFrame) {
    TempDir dir;
    // Two seconds of red then blue; the first frame is red.
    for (const std::string name : {"anim.gif", "anim.webp", "anim-lossy.webp"}) {
        std::vector<std::string> argv = {"ffmpeg",
                                         "-nostdin",
                                         "-y",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=c=red:s=24x12:d=1:r=2",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=c=blue:s=24x12:d=1:r=2",
                                         "-filter_complex",
                                         "[0][1]concat=n=2:v=1:a=0"};
        if (name.ends_with(".webp"))
            argv.insert(argv.end(), {"-c:v", "libwebp_anim", "-lossless",
                                     name.starts_with("anim-lossy") ? "0" : "1", "-loop", "0"});
        argv.push_back(dir.file(name));
        ASSERT_TRUE(run_tool(argv)) << name;
        auto p = decode_picture(read_bytes(dir.file(name)));
        ASSERT_TRUE(p.has_value()) << name << ": " << p.error();
        EXPECT_EQ(p->width, 24u);
        EXPECT_EQ(p->height, 12u);
        expect_near(pixel(*p, 12, 6), {255, 0, 0}, 24);
    }
}

TEST(PictureDecode, RefusesDamagedAndOversizedPictures) {
    TempDir dir;
    const Bytes png = write_png(dir.file("a.png"), 8, 4,
                                halves_rgba(8, 4, {1, 2, 3}, {4, 5, 6}, 255), PNG_FORMAT_RGBA);
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    const Bytes truncated(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
    // 12000 x 12000 is over the limit (576 MB as RGBA); 8000 x 8000 passes the limit check and
    // then fails on its damaged pixel data.
    const Bytes huge_png = png_claiming(12000, 12000);
    // GIF screen of 65535 x 65535 with one frame of the same size.
    const Bytes huge_gif = {'G',  'I',  'F',  '8',  '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0,
                            0,    0,    0,    0,    255, 255, 255,  ',',  0,    0,    0,    0,
                            0xFF, 0xFF, 0xFF, 0xFF, 0,   2,   2,    0x4C, 0x01, 0,    ';'};
    for (const Bytes* bad : {&text, &truncated, &huge_png, &huge_gif}) {
        auto p = decode_picture(*bad);
        EXPECT_FALSE(p.has_value());
    }
    EXPECT_NE(decode_picture(huge_png).error().find("limit"), std::string::npos);
    EXPECT_NE(decode_picture(huge_gif).error().find("limit"), std::string::npos);
    EXPECT_EQ(decode_picture(png_claiming(8000, 8000)).error().find("limit"), std::string::npos);
}

// Under the sanitizers an allocation past an address-space bound ends the process instead of
// failing, and their shadow memory makes such bounds meaningless: the bounds are checked by the
// ordinary build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The work's code, from a child whose address space may grow by `growth` bytes only (128 + the
// signal when it died).
int in_bounded_child(std::uint64_t growth, const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!util::limit_address_space_growth(growth)) _exit(90);
        int code = 91;
        try {
            code = work();
        } catch (...) {
            code = 92;
        }
        _exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PictureDecode, TheDecodersWorkingMemoryIsCountedWithinTheLimit) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    // A few hundred bytes each, claiming sides of 11585 (the largest square of 4 bytes a pixel
    // within 512 MiB), in a child whose memory may grow by 1 GB. Fitted for the model, a
    // progressive RGB JPEG keeps only its coefficients (769 MiB) and an animation only its first
    // frame; a CMYK one would need 1 GiB of coefficients, and at full size the RGB one also its
    // 384 MiB of pixels: those are refused before anything is allocated.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t max_side;
        bool within;
    };
    const Case cases[] = {
        {"CMYK progressive JPEG", testing::progressive_jpeg_claiming(11585, 11585, true),
         model_picture_side, false},
        {"RGB 4:4:4 progressive JPEG", testing::progressive_jpeg_claiming(11585, 11585, false),
         model_picture_side, true},
        {"RGB 4:4:4 progressive JPEG at full size",
         testing::progressive_jpeg_claiming(11585, 11585, false), 0, false},
        {"animated WebP around one pixel", testing::animated_webp_canvas(11585, 11585),
         model_picture_side, true},
        {"animated WebP around one pixel at full size", testing::animated_webp_canvas(11585, 11585),
         0, true},
        {"RGB 4:2:0 progressive JPEG of 9000 x 9000",
         testing::progressive_jpeg_claiming(9000, 9000, false, TJSAMP_420), 0, true},
        // One pixel column over the limit, in both formats.
        {"RGB progressive JPEG of 11586 x 11585",
         testing::progressive_jpeg_claiming(11586, 11585, false), model_picture_side, false},
        {"animated WebP of 11586 x 11585", testing::animated_webp_canvas(11586, 11585),
         model_picture_side, false},
        {"animated WebP of 5000 x 5000", testing::animated_webp_canvas(5000, 5000), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 2048u);
        const int code = in_bounded_child(1'000'000'000, [&] {
            auto p = decode_picture(c.bytes, ExifOrientation::Apply, c.max_side);
            if (!p) return p.error().find("limit") != std::string::npos ? 10 : 11;
            return encode_model_jpeg(*p) ? 20 : 21;
        });
        EXPECT_EQ(code, c.within ? 20 : 10);
    }
}

// Ramps in red and green and a blue checker of 16-pixel squares, whose edges are where two
// resamplings differ most.
Bytes pattern_rgb(std::uint32_t w, std::uint32_t h) {
    Bytes rgb(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = &rgb[(std::size_t(y) * w + x) * 3];
            px[0] = std::uint8_t(x * 255 / w);
            px[1] = std::uint8_t(y * 255 / h);
            px[2] = ((x / 16 + y / 16) & 1) ? 210 : 30;
        }
    return rgb;
}

Bytes pattern_jpeg(std::uint32_t w, std::uint32_t h, int pixel_format, int subsampling,
                   int flags = 0) {
    Bytes rgb = pattern_rgb(w, h);
    Bytes samples;
    if (pixel_format == TJPF_CMYK) {
        // Inverted inks, as CMYK JPEGs store them: C = R, M = G, Y = B, K = 255 read as no ink.
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            samples.insert(samples.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    } else if (pixel_format == TJPF_GRAY) {
        for (std::size_t i = 0; i < rgb.size(); i += 3) samples.push_back(rgb[i]);
        subsampling = TJSAMP_GRAY;
    } else {
        samples = std::move(rgb);
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, samples.data(), int(w), 0, int(h), pixel_format, &out, &size,
                          subsampling, 90, flags),
              0);
    Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// The pattern through libpng's full writer: RGB, grey, palette (its red ramp) or 16-bit RGB.
Bytes pattern_png(const std::string& path, std::uint32_t w, std::uint32_t h, int colour_type,
                  int depth, bool interlaced) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "png writer";
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return {};
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) palette[std::size_t(i)] = {png_byte(i), 40, 90};
        png_set_PLTE(png, info, palette.data(), 256);
    }
    png_write_info(png, info);
    const Bytes rgb = pattern_rgb(w, h);
    const unsigned channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    Bytes rows(std::size_t(w) * h * channels * (depth / 8));
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t v = rgb[3 * i + c];
            if (depth == 16) {
                rows[2 * (channels * i + c)] = v;
                rows[2 * (channels * i + c) + 1] = 0x80;
            } else {
                rows[channels * i + c] = v;
            }
        }
    std::vector<png_bytep> pointers(h);
    for (std::uint32_t y = 0; y < h; ++y)
        pointers[y] = rows.data() + std::size_t(y) * w * channels * (depth / 8);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return read_bytes(path);
}

double mean_difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        total += std::uint64_t(std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return double(total) / double(a.pixels.size());
}

// Decoded for a use's size (a JPEG at a reduced scale, a PNG row by row, a WebP scaled by its
// decoder), each picture is the whole decode shrunk by the triangle filter, within a small
// difference; a picture already small enough is the whole decode itself.
TEST(PictureDecode, DecodedForItsUseItIsTheWholeDecodeShrunk) {
    TempDir dir;
    // JPEGs of 3600 x 2700 are decoded at half their size for the model; the checker's sharp
    // edges are the worst case of that reduction.
    const std::uint32_t jw = 3600, jh = 2700;
    const std::uint32_t w = 2000, h = 1500;
    const Bytes rgb = pattern_rgb(w, h);
    Bytes rgba;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    // The fastest encoder settings: these are pictures of millions of pixels.
    auto webp_of = [&](std::uint32_t ww, std::uint32_t wh, bool lossless) {
        Bytes pixels = pattern_rgb(ww, wh);
        WebPConfig config;
        WebPPicture picture;
        EXPECT_TRUE(WebPConfigInit(&config) && WebPPictureInit(&picture));
        config.lossless = lossless;
        config.method = 0;
        config.quality = lossless ? 0 : 80;
        picture.use_argb = lossless;
        picture.width = int(ww);
        picture.height = int(wh);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        EXPECT_TRUE(WebPPictureImportRGB(&picture, pixels.data(), int(ww * 3)) &&
                    WebPEncode(&config, &picture));
        Bytes bytes(writer.mem, writer.mem + writer.size);
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        return bytes;
    };
    // libwebp scales only pictures of at least 8 x 896 pixels a side: long strips keep them small.
    // An animation whose first frame covers part of its canvas, the rest black.
    const std::uint32_t fw = 1200, fh = 500;
    Bytes frame;
    for (std::uint32_t y = 0; y < fh; ++y)
        frame.insert(frame.end(), rgba.begin() + std::ptrdiff_t(std::size_t(y) * w * 4),
                     rgba.begin() + std::ptrdiff_t((std::size_t(y) * w + fw) * 4));
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t max_side;
        double tolerance;
    };
    const Case cases[] = {
        {"JPEG 4:2:0", pattern_jpeg(jw, jh, TJPF_RGB, TJSAMP_420), model_picture_side, 1.5},
        {"JPEG 4:4:4 progressive", pattern_jpeg(jw, jh, TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE),
         model_picture_side, 1.5},
        {"JPEG grey", pattern_jpeg(jw, jh, TJPF_GRAY, TJSAMP_GRAY), model_picture_side, 1.5},
        {"JPEG CMYK", pattern_jpeg(jw, jh, TJPF_CMYK, TJSAMP_444), model_picture_side, 1.5},
        {"JPEG for a scanned page", pattern_jpeg(jw, jh, TJPF_RGB, TJSAMP_420), 1800, 1.5},
        {"JPEG already small enough", pattern_jpeg(w, h, TJPF_RGB, TJSAMP_420), 2000, 0},
        {"PNG RGB", pattern_png(dir.file("rgb.png"), w, h, PNG_COLOR_TYPE_RGB, 8, false),
         model_picture_side, 1.0},
        {"PNG interlaced", pattern_png(dir.file("adam7.png"), w, h, PNG_COLOR_TYPE_RGB, 8, true),
         model_picture_side, 0},
        {"PNG palette", pattern_png(dir.file("pal.png"), w, h, PNG_COLOR_TYPE_PALETTE, 8, false),
         model_picture_side, 1.0},
        {"PNG grey", pattern_png(dir.file("grey.png"), w, h, PNG_COLOR_TYPE_GRAY, 8, false),
         model_picture_side, 1.0},
        {"PNG 16-bit", pattern_png(dir.file("deep.png"), w, h, PNG_COLOR_TYPE_RGB, 16, false),
         model_picture_side, 1.0},
        {"WebP lossy", webp_of(w, h, false), model_picture_side, 1.5},
        {"WebP lossless", webp_of(w, h, true), model_picture_side, 1.5},
        {"WebP lossy, scaled by its decoder", webp_of(7200, 900, false), model_picture_side, 1.5},
        {"WebP lossless, scaled by its decoder", webp_of(7200, 900, true), model_picture_side, 1.5},
        {"animated WebP, frame off the corner",
         Bytes(testing::animated_webp(7200, 1000, frame.data(), int(fw), int(fh), 3000, 250)),
         model_picture_side, 1.5},
        {"EXIF-turned photo",
         read_bytes(std::string(LUMOVA_SOURCE_DIR) + "/tests/media/fixtures/orient6-1200x800.jpg"),
         model_picture_side, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = decode_picture(c.bytes);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        const PictureSize size = shrink_to_fit(whole->width, whole->height, c.max_side);
        const Picture reference = resize_triangle(*whole, size.width, size.height);
        auto fitted = decode_picture(c.bytes, ExifOrientation::Apply, c.max_side);
        ASSERT_TRUE(fitted.has_value()) << fitted.error();
        EXPECT_EQ((PictureSize{fitted->width, fitted->height}), size);
        const double difference = mean_difference(*fitted, reference);
        EXPECT_LE(difference, c.tolerance);
        std::printf("%-36s %.3f per channel\n", c.name, difference);
    }
}

// Past its scan limit a JPEG is refused as soon as the next scan starts, whatever is left of the
// file; one whose data ends before 90 % of its rows came is refused too. One lacking only its end
// marker, or a progressive one missing only the refinement bits of its last scans, is read.
TEST(PictureDecode, JpegsOfThousandsOfScansOrCutShortAreRefused) {
    using testing::cut;
    using testing::jpeg_scans;
    using testing::JpegScan;
    const auto rgb = testing::noisy_rgb(800, 600);
    const Bytes photo = testing::turbojpeg_of(rgb, 800, 600, TJPF_RGB, TJSAMP_420, 95, 0);
    const Bytes progressive =
        testing::turbojpeg_of(rgb, 800, 600, TJPF_RGB, TJSAMP_420, 95, TJFLAG_PROGRESSIVE);
    const Bytes tiny = pattern_jpeg(16, 16, TJPF_RGB, TJSAMP_420);
    const auto scans = jpeg_scans(progressive);
    ASSERT_EQ(scans.size(), 10u);
    ASSERT_EQ(jpeg_scans(photo).size(), 1u);
    ASSERT_EQ(jpeg_scans(tiny).size(), 1u);
    const JpegScan last = scans.back();
    // The last scan giving coefficients their first pass; the later ones only refine them.
    const JpegScan last_first =
        *std::find_if(scans.rbegin(), scans.rend(), [](const JpegScan& s) { return s.ah == 0; });
    ASSERT_LT(last_first.start, last.start);
    auto within = [](const JpegScan& s, int percent) {
        return s.data + (s.end - s.data) * std::size_t(percent) / 100;
    };
    auto without_end_marker = [](const Bytes& b) { return cut(b, b.size() - 2); };
    // 8000 x 8000 grey: its six scans, then its smallest AC scan repeated to 2,000 (441 KB).
    const std::vector<std::uint8_t> flat(8000ull * 8000, 128);
    const Bytes grey =
        testing::turbojpeg_of(flat, 8000, 8000, TJPF_GRAY, TJSAMP_GRAY, 90, TJFLAG_PROGRESSIVE);
    const Bytes thousands = testing::with_repeated_ac_scan(grey, 2000);
    ASSERT_EQ(jpeg_scans(thousands).size(), 2000u);

    enum class Outcome { Read, TooManyScans, Cut };
    struct Case {
        const char* name;
        Bytes bytes;
        Outcome outcome;
        const Bytes* same_as = nullptr;  // a read whose pixels are this file's
    };
    const Case cases[] = {
        {"2,000-scan 8000 x 8000 grey", thousands, Outcome::TooManyScans},
        {"the same picture with its own scans", grey, Outcome::Read},
        {"as many scans as the limit", testing::many_scan_grey_jpeg(64, 64, max_jpeg_scans),
         Outcome::Read},
        {"one scan more", testing::many_scan_grey_jpeg(64, 64, max_jpeg_scans + 1),
         Outcome::TooManyScans},
        {"10-scan progressive photo", progressive, Outcome::Read},
        {"photo, its first 2 KB", cut(photo, 2048), Outcome::Cut},
        {"photo, its first half", cut(photo, photo.size() / 2), Outcome::Cut},
        {"photo, its last rows missing", cut(photo, photo.size() * 97 / 100), Outcome::Read},
        {"photo without its end marker", without_end_marker(photo), Outcome::Read, &photo},
        {"16 x 16 without its end marker", without_end_marker(tiny), Outcome::Read, &tiny},
        {"16 x 16 cut within its one row", cut(tiny, within(jpeg_scans(tiny)[0], 50)),
         Outcome::Cut},
        {"progressive without its end marker", without_end_marker(progressive), Outcome::Read,
         &progressive},
        {"progressive cut in its last scan", cut(progressive, within(last, 50)), Outcome::Read},
        {"progressive cut before its last scan", cut(progressive, last.start), Outcome::Read},
        {"progressive cut before its refinements", cut(progressive, within(last_first, 100)),
         Outcome::Read},
        {"progressive cut in the middle of its last first pass",
         cut(progressive, within(last_first, 50)), Outcome::Cut},
        {"progressive cut between its first passes", cut(progressive, scans[3].start),
         Outcome::Cut},
        {"progressive, its first 2 KB", cut(progressive, 2048), Outcome::Cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = decode_picture(c.bytes, ExifOrientation::Apply, model_picture_side);
        const std::string got = p ? std::string("read") : p.error();
        switch (c.outcome) {
            case Outcome::Read:
                EXPECT_EQ(got, "read");
                if (p && c.same_as)
                    EXPECT_EQ(p->pixels,
                              decode_picture(*c.same_as, ExifOrientation::Apply, model_picture_side)
                                  ->pixels);
                break;
            case Outcome::TooManyScans:
                // Only the limit's check stops a file at its scan past the limit.
                EXPECT_EQ(got, "jpeg: over " + std::to_string(max_jpeg_scans) + " scans");
                break;
            case Outcome::Cut:
                EXPECT_EQ(got, "jpeg: data ends before the picture");
                break;
        }
    }
}

// Samples of a scanned page's picture (grey, RGB, RGBA) fitted row by row: the whole picture
// shrunk by the triangle filter.
TEST(PictureFromSamples, FittedRowByRowIsTheWholePictureShrunk) {
    const std::uint32_t w = 3000, h = 2000;
    const Bytes rgb = pattern_rgb(w, h);
    for (unsigned channels : {1u, 3u, 4u}) {
        SCOPED_TRACE(channels);
        Bytes samples;
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            if (channels == 1) {
                samples.push_back(rgb[i + 2]);
                continue;
            }
            samples.insert(samples.end(), {rgb[i], rgb[i + 1], rgb[i + 2]});
            if (channels == 4) samples.push_back(7);
        }
        auto whole = picture_from_samples(w, h, channels, samples);
        auto fitted = picture_from_samples(w, h, channels, samples, 1800);
        ASSERT_TRUE(whole && fitted);
        ASSERT_EQ((PictureSize{fitted->width, fitted->height}), (PictureSize{1800, 1200}));
        EXPECT_LT(mean_difference(*fitted, resize_triangle(*whole, 1800, 1200)), 0.1);
        // Small enough already: kept as it is.
        auto kept = picture_from_samples(w, h, channels, samples, 3000);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->pixels, whole->pixels);
    }
}

TEST(PictureSizes, FitAndShrink) {
    struct Case {
        std::uint32_t w, h, box;
        PictureSize fit;
    };
    // The thumbnail box enlarges small pictures and keeps the aspect ratio.
    for (const Case& c : {Case{60, 30, 120, {120, 60}}, Case{4000, 1000, 120, {120, 30}},
                          Case{1, 5000, 120, {1, 120}}, Case{121, 241, 120, {60, 120}}})
        EXPECT_EQ(fit_within(c.w, c.h, c.box, c.box), c.fit) << c.w << "x" << c.h;
    // The model's 896 box only shrinks.
    for (const Case& c : {Case{1792, 1000, 896, {896, 500}}, Case{800, 600, 896, {800, 600}},
                          Case{896, 896, 896, {896, 896}}, Case{1, 5000, 896, {1, 896}}})
        EXPECT_EQ(shrink_to_fit(c.w, c.h, c.box), c.fit) << c.w << "x" << c.h;
}

TEST(PictureResize, BoxAveragesAndTriangleBlends) {
    // 4x2 picture: columns 0,1 are 0 and 200, columns 2,3 are 100 and 100 (all channels).
    const std::uint8_t values[] = {0, 200, 100, 100};
    Bytes grey;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) grey.push_back(values[x]);
    auto src = picture_from_samples(4, 2, 1, grey);
    ASSERT_TRUE(src.has_value());
    Picture box = resize_box(*src, 2, 1);
    ASSERT_EQ(box.width, 2u);
    ASSERT_EQ(box.height, 1u);
    expect_near(pixel(box, 0, 0), {100, 100, 100}, 1);
    expect_near(pixel(box, 1, 0), {100, 100, 100}, 1);

    auto ramp = picture_from_samples(2, 1, 3, Bytes{0, 0, 0, 200, 200, 200});
    ASSERT_TRUE(ramp.has_value());
    Picture up = resize_triangle(*ramp, 4, 1);
    ASSERT_EQ(up.width, 4u);
    // Outer pixels stay near the ends; inner ones blend.
    EXPECT_LT(pixel(up, 0, 0).r, pixel(up, 1, 0).r);
    EXPECT_LT(pixel(up, 1, 0).r, pixel(up, 2, 0).r);
    EXPECT_LT(pixel(up, 2, 0).r, pixel(up, 3, 0).r);

    EXPECT_EQ(resize_box(Picture{}, 3, 3).width, 0u);
    EXPECT_FALSE(picture_from_samples(2, 2, 3, Bytes(5)).has_value());
    EXPECT_FALSE(picture_from_samples(2, 2, 2, Bytes(8)).has_value());
}

TEST(PictureEncode, ModelJpegIsFittedAndOpaque) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    for (const Case& c : {Case{1792, 1000, 896, 500}, Case{800, 600, 800, 600}}) {
        auto p =
            picture_from_samples(c.w, c.h, 4, halves_rgba(c.w, c.h, {200, 0, 0}, {0, 0, 200}, 0));
        ASSERT_TRUE(p.has_value());
        auto jpeg = encode_model_jpeg(*p);
        ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
        ASSERT_EQ(sniff_picture_format(*jpeg), PictureFormat::Jpeg);
        auto back = decode_picture(*jpeg);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, c.want_w);
        EXPECT_EQ(back->height, c.want_h);
        // A fully transparent source keeps its colours: alpha is dropped, not composited.
        expect_near(pixel(*back, 4, c.want_h / 2), {200, 0, 0}, 12);
    }
    auto thumb = encode_jpeg(*picture_from_samples(2, 2, 1, Bytes{1, 2, 3, 4}), 70);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_FALSE(encode_jpeg(Picture{}, 85).has_value());
}

}  // namespace
}  // namespace lumova::media
