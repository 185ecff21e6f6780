#include "media/picture.hpp"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <stb/stb_image_resize.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace lumova::media {
namespace {

using Span = std::span<const std::uint8_t>;

// What a decoder holds at once, in bytes per pixel of the picture: its own buffers besides the
// 3 bytes of the RGB result. Counted from the decoders' layouts, whatever the file says about
// itself, so that no picture within the limit costs more than it.
namespace cost {
constexpr std::uint64_t rgb = 3;
constexpr std::uint64_t png = rgb + 4;  // the RGBA rows, then the RGB copy
constexpr std::uint64_t gif = rgb;      // the canvas only; the frame comes one line at a time
// A lossless frame is unpacked whole as 32-bit pixels.
constexpr std::uint64_t webp = rgb + 4;
// The animation decoder keeps two RGBA canvases and unpacks one frame, at most the canvas.
constexpr std::uint64_t webp_animation = rgb + 4 + 4 + 4;
// A progressive or multi-scan JPEG keeps every component's coefficients (two bytes each) for the
// whole picture, in eighths of its width and height; a CMYK one also its four-byte samples.
// Counted for every JPEG, as the header does not tell.
constexpr std::uint64_t jpeg_orientation = rgb;  // the turned copy
}  // namespace cost

// In eighths of the picture's area: the coefficient planes of each component.
std::uint64_t jpeg_coefficient_eighths(int subsampling, int colorspace) {
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return 4 * 8;
    switch (subsampling) {
        case TJSAMP_GRAY:
            return 8;
        case TJSAMP_444:
            return 3 * 8;
        case TJSAMP_422:
        case TJSAMP_440:
            return 8 + 4 + 4;
        default:  // 4:2:0, 4:1:1 and what may come
            return 8 + 2 + 2;
    }
}

bool within_memory_limit(std::uint64_t width, std::uint64_t height,
                         std::uint64_t bytes_per_pixel = 4) {
    // Both sides fit in 32 bits, and the cost is small, so the product cannot overflow 64 bits.
    return width > 0 && height > 0 && width * height * bytes_per_pixel <= max_decoded_picture_bytes;
}

std::expected<Picture, std::string> too_large() {
    return std::unexpected(std::string("picture over the decoded-size limit"));
}

Picture blank(std::uint32_t width, std::uint32_t height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(std::size_t(width) * height * 3, 0);
    return p;
}

// RGBA rows → RGB, keeping the colour values as stored.
Picture strip_alpha(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                    std::size_t stride) {
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(std::size_t(width) * height * 3);
    std::uint8_t* out = p.pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            *out++ = row[4 * x];
            *out++ = row[4 * x + 1];
            *out++ = row[4 * x + 2];
        }
    }
    return p;
}

// ---- PNG (libpng's simplified reader: no setjmp crosses C++ frames here) ----

std::expected<Picture, std::string> decode_png(Span bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("png: " + why);
    }
    if (!within_memory_limit(image.width, image.height, cost::png)) {
        png_image_free(&image);
        return too_large();
    }
    image.format = PNG_FORMAT_RGBA;
    // Not zeroed: the decoder writes every byte, and a file that fails early (a header claiming
    // a huge picture over a scrap of data) then costs no page of it.
    auto rgba =
        std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, rgba.get(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("png: " + why);
    }
    return strip_alpha(image.width, image.height, rgba.get(), std::size_t(image.width) * 4);
}

// ---- JPEG ----

struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// A decode that only warned (a truncated or slightly damaged stream) still gives a picture.
bool tj_failed(int rc, tjhandle h) { return rc != 0 && tjGetErrorCode(h) != TJERR_WARNING; }

std::expected<Picture, std::string> decode_jpeg(Span bytes, bool turned) {
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return std::unexpected(std::string("jpeg: no decompressor"));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                            &height, &subsampling, &colorspace) != 0)
        return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.h));
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // While decoding: the result, the coefficients and the CMYK samples; then the turned copy.
    const std::uint64_t eighths =
        8 * (cost::rgb + (cmyk ? 4 : 0)) + 2 * jpeg_coefficient_eighths(subsampling, colorspace);
    const std::uint64_t per_pixel =
        std::max((eighths + 7) / 8, turned ? cost::rgb + cost::jpeg_orientation : 0);
    if (!within_memory_limit(std::uint64_t(std::max(width, 0)), std::uint64_t(std::max(height, 0)),
                             per_pixel))
        return too_large();
    const auto w = std::uint32_t(width), h = std::uint32_t(height);
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        Bytes cmyk(std::size_t(w) * h * 4);
        if (tj_failed(tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                    cmyk.data(), width, 0, height, TJPF_CMYK, 0),
                      tj.h))
            return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.h));
        // The common CMYK JPEGs store inverted inks, so each channel times K gives the colour.
        Picture p = blank(w, h);
        for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
            const unsigned k = cmyk[4 * i + 3];
            for (int c = 0; c < 3; ++c)
                p.pixels[3 * i + c] = std::uint8_t((cmyk[4 * i + c] * k + 127) / 255);
        }
        return p;
    }
    Picture p = blank(w, h);
    if (tj_failed(tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                p.pixels.data(), width, 0, height, TJPF_RGB, 0),
                  tj.h))
        return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.h));
    return p;
}

// ---- GIF: the first frame only, read record by record so that an animation of many frames
// never costs more than one canvas. ----

struct MemoryReader {
    Span bytes;
    std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t n =
        std::min<std::size_t>(std::size_t(length), reader->bytes.size() - reader->pos);
    std::memcpy(buffer, reader->bytes.data() + reader->pos, n);
    reader->pos += n;
    return int(n);
}

// giflib names its known error codes only; any other code still gives a reason.
std::unexpected<std::string> gif_error(int code) {
    const char* why = GifErrorString(code);
    return std::unexpected(std::string("gif: ") + (why ? why : "damaged file"));
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::expected<Picture, std::string> decode_gif(Span bytes) {
    MemoryReader reader{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read, &error));
    if (!gif) return gif_error(error);
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return std::unexpected(std::string("gif: no frame"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return gif_error(gif->Error);
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR)
                    return gif_error(gif->Error);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0 || desc.Width <= 0 || desc.Height <= 0)
            return std::unexpected(std::string("gif: frame without colours or size"));
        std::uint32_t cw = std::uint32_t(std::max(gif->SWidth, 0));
        std::uint32_t ch = std::uint32_t(std::max(gif->SHeight, 0));
        if (cw == 0 || ch == 0) {
            cw = std::uint32_t(desc.Width);
            ch = std::uint32_t(desc.Height);
        }
        if (!within_memory_limit(cw, ch, cost::gif) ||
            !within_memory_limit(desc.Width, desc.Height, cost::gif))
            return too_large();
        Picture p = blank(cw, ch);
        std::vector<GifPixelType> line(std::size_t(desc.Width));
        auto put_row = [&](int row) {
            const long y = long(desc.Top) + row;
            if (y < 0 || y >= long(ch)) return;
            for (int x = 0; x < desc.Width; ++x) {
                const long cx = long(desc.Left) + x;
                if (cx < 0 || cx >= long(cw)) continue;
                const int index = line[std::size_t(x)] < map->ColorCount ? line[std::size_t(x)] : 0;
                const GifColorType& c = map->Colors[index];
                std::uint8_t* px = &p.pixels[(std::size_t(y) * cw + std::size_t(cx)) * 3];
                px[0] = c.Red;
                px[1] = c.Green;
                px[2] = c.Blue;
            }
        };
        if (desc.Interlace) {
            static constexpr int offsets[] = {0, 4, 2, 1};
            static constexpr int steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = offsets[pass]; row < desc.Height; row += steps[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
                        return gif_error(gif->Error);
                    put_row(row);
                }
        } else {
            for (int row = 0; row < desc.Height; ++row) {
                if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR)
                    return gif_error(gif->Error);
                put_row(row);
            }
        }
        return p;
    }
}

// ---- WebP ----

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

std::expected<Picture, std::string> decode_webp(Span bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(std::string("webp: bad header"));
    if (!within_memory_limit(std::uint64_t(std::max(features.width, 0)),
                             std::uint64_t(std::max(features.height, 0)),
                             features.has_animation ? cost::webp_animation : cost::webp))
        return too_large();
    const auto w = std::uint32_t(features.width), h = std::uint32_t(features.height);
    if (features.has_animation) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return std::unexpected(std::string("webp: init"));
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData data{bytes.data(), bytes.size()};
        std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(
            WebPAnimDecoderNew(&data, &options));
        if (!dec) return std::unexpected(std::string("webp: bad animation"));
        WebPAnimInfo info;
        if (!WebPAnimDecoderGetInfo(dec.get(), &info) ||
            !within_memory_limit(info.canvas_width, info.canvas_height, cost::webp_animation))
            return too_large();
        std::uint8_t* frame = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
            return std::unexpected(std::string("webp: no frame"));
        return strip_alpha(info.canvas_width, info.canvas_height, frame,
                           std::size_t(info.canvas_width) * 4);
    }
    Picture p = blank(w, h);
    if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), p.pixels.data(), p.pixels.size(),
                           int(w * 3)))
        return std::unexpected(std::string("webp: undecodable"));
    return p;
}

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
    const double v = std::round(double(side) * ratio);  // halves away from zero
    if (!(v >= 1.0)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return std::uint32_t(v);
}

Picture resize_with(const Picture& picture, std::uint32_t width, std::uint32_t height,
                    stbir_filter filter) {
    if (picture.width == 0 || picture.height == 0 || width == 0 || height == 0 ||
        picture.pixels.size() != std::size_t(picture.width) * picture.height * 3)
        return {};
    if (width == picture.width && height == picture.height) return picture;
    Picture out = blank(width, height);
    const int ok = stbir_resize_uint8_generic(
        picture.pixels.data(), int(picture.width), int(picture.height), int(picture.width * 3),
        out.pixels.data(), int(width), int(height), int(width * 3), 3, STBIR_ALPHA_CHANNEL_NONE, 0,
        STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return {};
    return out;
}

}  // namespace

std::optional<PictureFormat> sniff_picture_format(std::span<const std::uint8_t> b) {
    auto starts = [&](std::initializer_list<std::uint8_t> sig, std::size_t at = 0) {
        if (b.size() < at + sig.size()) return false;
        return std::equal(sig.begin(), sig.end(), b.begin() + std::ptrdiff_t(at));
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureFormat::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return PictureFormat::Jpeg;
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'}))
        return PictureFormat::Gif;
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return PictureFormat::Webp;
    return std::nullopt;
}

std::optional<unsigned> jpeg_exif_orientation(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) return std::nullopt;
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> exif(
        exif_data_new_from_data(bytes.data(), static_cast<unsigned int>(bytes.size())),
        &exif_data_unref);
    if (!exif) return std::nullopt;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data ||
        entry->size < 2)
        return std::nullopt;
    const unsigned tag = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
    if (tag < 1 || tag > 8) return std::nullopt;
    return tag;
}

Picture apply_exif_orientation(const Picture& picture, unsigned tag) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (tag < 2 || tag > 8 || w == 0 || h == 0 || picture.pixels.size() != std::size_t(w) * h * 3)
        return picture;
    const bool swaps = tag >= 5;
    Picture out = blank(swaps ? h : w, swaps ? w : h);
    std::uint8_t* dst = out.pixels.data();
    for (std::uint32_t y2 = 0; y2 < out.height; ++y2)
        for (std::uint32_t x2 = 0; x2 < out.width; ++x2) {
            std::uint32_t x = x2, y = y2;  // the stored pixel shown at (x2, y2)
            switch (tag) {
                case 2:
                    x = w - 1 - x2;
                    break;
                case 3:
                    x = w - 1 - x2;
                    y = h - 1 - y2;
                    break;
                case 4:
                    y = h - 1 - y2;
                    break;
                case 5:
                    x = y2;
                    y = x2;
                    break;
                case 6:
                    x = y2;
                    y = h - 1 - x2;
                    break;
                case 7:
                    x = w - 1 - y2;
                    y = h - 1 - x2;
                    break;
                case 8:
                    x = w - 1 - y2;
                    y = x2;
                    break;
            }
            std::memcpy(dst, &picture.pixels[(std::size_t(y) * w + x) * 3], 3);
            dst += 3;
        }
    return out;
}

std::expected<Picture, std::string> decode_picture(std::span<const std::uint8_t> bytes,
                                                   ExifOrientation orientation) {
    const auto format = sniff_picture_format(bytes);
    if (!format) return std::unexpected(std::string("unknown picture format"));
    switch (*format) {
        case PictureFormat::Png:
            return decode_png(bytes);
        case PictureFormat::Jpeg: {
            const bool turned = orientation == ExifOrientation::Apply &&
                                jpeg_exif_orientation(bytes).value_or(1) > 1;
            auto picture = decode_jpeg(bytes, turned);
            if (!picture || orientation == ExifOrientation::Ignore) return picture;
            if (auto tag = jpeg_exif_orientation(bytes))
                return apply_exif_orientation(*picture, *tag);
            return picture;
        }
        case PictureFormat::Gif:
            return decode_gif(bytes);
        case PictureFormat::Webp:
            return decode_webp(bytes);
    }
    return std::unexpected(std::string("unknown picture format"));
}

std::optional<Picture> picture_from_samples(std::uint32_t width, std::uint32_t height,
                                            unsigned channels,
                                            std::span<const std::uint8_t> samples) {
    if (width == 0 || height == 0 || !(channels == 1 || channels == 3 || channels == 4))
        return std::nullopt;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels * channels != samples.size()) return std::nullopt;
    if (channels == 4) return strip_alpha(width, height, samples.data(), std::size_t(width) * 4);
    Picture p;
    p.width = width;
    p.height = height;
    if (channels == 3) {
        p.pixels.assign(samples.begin(), samples.end());
        return p;
    }
    p.pixels.resize(std::size_t(pixels) * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        p.pixels[3 * i] = p.pixels[3 * i + 1] = p.pixels[3 * i + 2] = samples[i];
    return p;
}

PictureSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box_w,
                       std::uint32_t box_h) {
    if (width == 0 || height == 0) return {0, 0};
    const double ratio = std::min(double(box_w) / double(width), double(box_h) / double(height));
    return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

PictureSize shrink_to_fit(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (std::max(width, height) <= max_side) return {width, height};
    return fit_within(width, height, max_side, max_side);
}

Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    return resize_with(picture, width, height, STBIR_FILTER_TRIANGLE);
}

Picture resize_box(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    return resize_with(picture, width, height, STBIR_FILTER_BOX);
}

std::expected<Bytes, std::string> encode_jpeg(const Picture& picture, int quality) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t(picture.width) * picture.height * 3)
        return std::unexpected(std::string("jpeg: empty picture"));
    if (picture.width > 65535 || picture.height > 65535)
        return std::unexpected(std::string("jpeg: picture too large to encode"));
    TjHandle tj(tjInitCompress());
    if (!tj.h) return std::unexpected(std::string("jpeg: no compressor"));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.h, picture.pixels.data(), int(picture.width),
                               int(picture.width * 3), int(picture.height), TJPF_RGB, &out, &size,
                               TJSAMP_420, std::clamp(quality, 1, 100), 0);
    if (rc != 0) {
        if (out) tjFree(out);
        return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.h));
    }
    Bytes bytes(out, out + size);
    tjFree(out);
    return bytes;
}

std::expected<Bytes, std::string> encode_model_jpeg(const Picture& picture) {
    const PictureSize size = shrink_to_fit(picture.width, picture.height, model_picture_side);
    if (size.width == picture.width && size.height == picture.height)
        return encode_jpeg(picture, model_jpeg_quality);
    return encode_jpeg(resize_triangle(picture, size.width, size.height), model_jpeg_quality);
}

}  // namespace lumova::media
