#include "media/picture.hpp"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <stb/stb_image_resize.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

// libjpeg's header needs the standard I/O types first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace lumova::media {
namespace {

using Span = std::span<const std::uint8_t>;

struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// A picture is accepted when its decoded form, as 8-bit RGBA, takes at most the limit.
bool within_picture_limit(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 &&
           static_cast<unsigned __int128>(width) * height * 4 <= max_decoded_picture_bytes;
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

// The size a use needs: the picture fitted within max_side (0: its own size).
PictureSize needed_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (max_side == 0) return {width, height};
    return shrink_to_fit(width, height, max_side);
}

// Bytes the triangle resampler holds for an output of this size: the result, and when it
// resamples the sums of the few output rows still open (a handful when it shrinks).
std::uint64_t resampler_bytes(PictureSize in, PictureSize out) {
    const std::uint64_t result = std::uint64_t(out.width) * out.height * 3;
    if (in == out) return result;
    return result + std::uint64_t(out.width) * 3 * sizeof(float) * 8;
}

// The triangle (bilinear) filter of `resize_triangle`, fed one row at a time from the top, so
// that a decoder never holds the picture at its full size: each output pixel is the tent-weighted
// mean of the input pixels within one output pixel's spacing (at least one input pixel) of its
// centre, the edges clamped. An output row is summed while its input rows come, then written.
class RowResampler {
public:
    RowResampler(PictureSize in, PictureSize out) : in_(in), out_(out), copy_(in == out) {
        picture_.width = out.width;
        picture_.height = out.height;
        picture_.pixels.resize(std::size_t(out.width) * out.height * 3);
        if (copy_) return;
        weights(in.width, out.width, columns_, column_taps_);
        std::vector<Span> rows;
        std::vector<Tap> row_taps;
        weights(in.height, out.height, rows, row_taps);
        // Turned around: for each input row, the output rows it adds to, in order.
        targets_first_.assign(std::size_t(in.height) + 1, 0);
        for (const Tap& t : row_taps) ++targets_first_[t.index + 1];
        for (std::size_t i = 1; i < targets_first_.size(); ++i)
            targets_first_[i] += targets_first_[i - 1];
        targets_.resize(row_taps.size());
        std::vector<std::uint32_t> fill(targets_first_.begin(), targets_first_.end() - 1);
        // Each output row's last input row; the rows open at once (their inputs overlap) are
        // consecutive, so a ring of as many sums holds them.
        row_last_.resize(out.height);
        std::vector<std::int64_t> opened(std::size_t(in.height) + 1, 0);
        for (std::uint32_t n = 0; n < out.height; ++n) {
            for (std::uint32_t k = 0; k < rows[n].count; ++k) {
                const Tap& t = row_taps[rows[n].first + k];
                targets_[fill[t.index]++] = Tap{n, t.weight};
            }
            const std::uint32_t first = row_taps[rows[n].first].index;
            row_last_[n] = row_taps[rows[n].first + rows[n].count - 1].index;
            ++opened[first];
            --opened[row_last_[n] + 1];
        }
        std::int64_t open = 0, most = 1;
        for (std::uint32_t j = 0; j < in.height; ++j) most = std::max(most, open += opened[j]);
        ring_ = std::uint32_t(most);
        sums_.assign(std::size_t(ring_) * out.width * 3, 0.0f);
        line_.resize(std::size_t(out.width) * 3);
    }

    // One row of in.width RGB pixels, in order from the top.
    void push(const std::uint8_t* row) {
        if (next_ >= in_.height) return;
        const std::uint32_t y = next_++;
        if (copy_) {
            std::memcpy(&picture_.pixels[std::size_t(y) * out_.width * 3], row,
                        std::size_t(out_.width) * 3);
            return;
        }
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            float r = 0, g = 0, b = 0;
            const Span s = columns_[x];
            for (std::uint32_t k = 0; k < s.count; ++k) {
                const Tap& t = column_taps_[s.first + k];
                const std::uint8_t* px = row + std::size_t(t.index) * 3;
                r += t.weight * px[0];
                g += t.weight * px[1];
                b += t.weight * px[2];
            }
            line_[3 * x] = r;
            line_[3 * x + 1] = g;
            line_[3 * x + 2] = b;
        }
        for (std::uint32_t k = targets_first_[y]; k < targets_first_[y + 1]; ++k) {
            float* sum = slot(targets_[k].index);
            const float w = targets_[k].weight;
            for (std::size_t i = 0; i < line_.size(); ++i) sum[i] += w * line_[i];
        }
        while (written_ < out_.height && row_last_[written_] <= y) write_row();
    }

    Picture finish() {
        // Rows a short decode left open keep what they were given.
        while (!copy_ && written_ < out_.height) write_row();
        sums_ = {};
        return std::move(picture_);
    }

private:
    struct Tap {
        std::uint32_t index;
        float weight;
    };
    struct Span {
        std::uint32_t first, count;
    };

    float* slot(std::uint32_t n) { return &sums_[std::size_t(n % ring_) * out_.width * 3]; }

    void write_row() {
        float* sum = slot(written_);
        std::uint8_t* out = &picture_.pixels[std::size_t(written_) * out_.width * 3];
        for (std::size_t i = 0; i < std::size_t(out_.width) * 3; ++i) {
            out[i] = std::uint8_t(std::clamp(std::lround(sum[i]), 0L, 255L));
            sum[i] = 0;
        }
        ++written_;
    }

    static void weights(std::uint32_t in, std::uint32_t out, std::vector<Span>& spans,
                        std::vector<Tap>& taps) {
        const double step = double(in) / double(out);  // input pixels per output pixel
        const double radius = std::max(1.0, step);
        spans.resize(out);
        for (std::uint32_t n = 0; n < out; ++n) {
            const double centre = (n + 0.5) * step;
            const auto first = std::int64_t(std::floor(centre - radius));
            const auto last = std::int64_t(std::ceil(centre + radius));
            Span span{std::uint32_t(taps.size()), 0};
            double total = 0;
            for (std::int64_t i = first; i <= last; ++i) {
                const double w = 1.0 - std::abs(double(i) + 0.5 - centre) / radius;
                if (w <= 0) continue;
                const auto index = std::uint32_t(std::clamp<std::int64_t>(i, 0, in - 1));
                total += w;
                if (span.count > 0 && taps.back().index == index) {
                    taps.back().weight += float(w);
                } else {
                    taps.push_back(Tap{index, float(w)});
                    ++span.count;
                }
            }
            for (std::uint32_t k = 0; k < span.count; ++k)
                taps[span.first + k].weight = float(taps[span.first + k].weight / total);
            spans[n] = span;
        }
    }

    PictureSize in_, out_;
    bool copy_;
    std::uint32_t next_ = 0, written_ = 0, ring_ = 1;
    Picture picture_;
    std::vector<Span> columns_;
    std::vector<Tap> column_taps_;
    std::vector<std::uint32_t> targets_first_, row_last_;
    std::vector<Tap> targets_;
    std::vector<float> sums_, line_;
};

// A whole decoded picture brought to the needed size.
Picture fitted(Picture picture, PictureSize size) {
    if (size.width == picture.width && size.height == picture.height) return picture;
    return resize_triangle(picture, size.width, size.height);
}

// ---- PNG: read row by row into the fitted result; an interlaced one is gathered whole first,
// as its passes fill the rows in turn. ----

struct PngDecoder {
    Span bytes;
    std::size_t pos = 0;
    char message[200] = "damaged file";
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<RowResampler> resampler;
    Bytes rows;
    std::vector<png_bytep> row_pointers;
    ~PngDecoder() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void png_fail(png_structp png, png_const_charp why) {
    auto* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
    if (why) std::snprintf(d->message, sizeof d->message, "%s", why);
    png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > d->bytes.size() - d->pos) png_error(png, "truncated file");
    std::memcpy(out, d->bytes.data() + d->pos, length);
    d->pos += length;
}

// Only the heap-held decoder changes once the jump point is set, so nothing on this frame has an
// undefined value when libpng jumps back to it.
std::expected<Picture, std::string> decode_png(Span bytes, std::uint32_t max_side) {
    auto d = std::make_unique<PngDecoder>();
    d->bytes = bytes;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d.get(), png_fail, png_warning_ignored);
    if (!d->png) return std::unexpected(std::string("png: no decoder"));
    d->info = png_create_info_struct(d->png);
    if (!d->info) return std::unexpected(std::string("png: no decoder"));
    if (setjmp(png_jmpbuf(d->png))) return std::unexpected("png: " + std::string(d->message));
    png_set_read_fn(d->png, d.get(), png_read_memory);
    png_read_info(d->png, d->info);
    const png_uint_32 width = png_get_image_width(d->png, d->info);
    const png_uint_32 height = png_get_image_height(d->png, d->info);
    if (!within_picture_limit(width, height)) return too_large();
    // Palette, grey and 16-bit samples to 8-bit RGB; alpha dropped, colour values as stored.
    png_set_expand(d->png);
    png_set_scale_16(d->png);
    png_set_strip_alpha(d->png);
    png_set_gray_to_rgb(d->png);
    const int passes = png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    if (png_get_rowbytes(d->png, d->info) != std::size_t(width) * 3)
        return std::unexpected(std::string("png: unexpected sample layout"));
    const PictureSize full{width, height};
    const PictureSize size = needed_size(width, height, max_side);
    const std::uint64_t whole = passes > 1 ? std::uint64_t(width) * height * 3 : 0;
    if (whole + resampler_bytes(full, size) > max_decoder_working_bytes) return too_large();
    if (passes > 1) {
        // Not zeroed: the decoder writes every byte, and a file that fails early costs no page.
        d->rows.resize(std::size_t(whole));
        d->row_pointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            d->row_pointers[y] = d->rows.data() + std::size_t(y) * width * 3;
        png_read_image(d->png, d->row_pointers.data());
        Picture picture;
        picture.width = width;
        picture.height = height;
        picture.pixels = std::move(d->rows);
        return fitted(std::move(picture), size);
    }
    d->resampler = std::make_unique<RowResampler>(full, size);
    d->rows.resize(std::size_t(width) * 3);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(d->png, d->rows.data(), nullptr);
        d->resampler->push(d->rows.data());
    }
    return d->resampler->finish();
}

// ---- JPEG: decoded at the smallest of libjpeg's scales (eighths) that still gives twice the
// needed size (or the whole size); only a picture of several scans keeps coefficients for the
// whole picture. ----

// libjpeg's error manager first, so that the library's pointer to it finds the rest.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

// What the file's data has brought so far, followed scan by scan: which coefficients of which
// components have had their first pass over the whole picture, and where the data ran out.
struct JpegData {
    int scan = 0;                                       // the scan described below
    std::uint32_t scan_components = 0;                  // a bit per component index
    std::uint64_t scan_coefficients = 0;                // its first passes, a bit per coefficient
    std::array<std::uint64_t, MAX_COMPONENTS> whole{};  // first passes over every row
    bool file_ended = false;                            // the source ran out before an end marker
    bool cut = false;                                   // and a scan then lacked its data
    JDIMENSION cut_row = 0;                             // the iMCU row that scan had reached
};

struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    JpegData data;
    bool created = false;
    std::unique_ptr<RowResampler> resampler;
    Bytes row, rgb;
    ~JpegDecoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

[[noreturn]] void jpeg_refuse(j_common_ptr info, const char* why) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", why);
    std::longjmp(errors->jump, 1);
}

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Records the scan the decoder is in; the one it was in before came whole.
void jpeg_note_scan(jpeg_decompress_struct& info, JpegData& data) {
    if (info.input_scan_number == data.scan) return;
    if (data.scan > 0)
        for (int c = 0; c < info.num_components && c < MAX_COMPONENTS; ++c)
            if (data.scan_components >> c & 1) data.whole[c] |= data.scan_coefficients;
    data.scan = info.input_scan_number;
    data.scan_components = 0;
    for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (info.cur_comp_info[i]->component_index < MAX_COMPONENTS)
            data.scan_components |= 1u << info.cur_comp_info[i]->component_index;
    data.scan_coefficients = 0;
    if (!info.progressive_mode) {
        data.scan_coefficients = ~std::uint64_t(0);
    } else if (info.Ah == 0) {  // a refinement scan only adds precision
        for (int k = std::max(info.Ss, 0); k <= std::min(info.Se, DCTSIZE2 - 1); ++k)
            data.scan_coefficients |= std::uint64_t(1) << k;
    }
}

// The iMCU rows of the picture that have a first pass of every coefficient of every component:
// all of them for coefficients a whole scan gave, those before the cut for the scan that lacked
// its data, none for coefficients no scan brought.
JDIMENSION jpeg_backed_rows(const jpeg_decompress_struct& info, const JpegData& data) {
    JDIMENSION rows = info.total_iMCU_rows;
    for (int c = 0; c < info.num_components && c < MAX_COMPONENTS; ++c) {
        const std::uint64_t current = data.scan_components >> c & 1 ? data.scan_coefficients : 0;
        const std::uint64_t in_cut = data.cut ? current & ~data.whole[c] : 0;
        const std::uint64_t had = data.whole[c] | (data.cut ? 0 : current);
        if ((had | in_cut) != ~std::uint64_t(0)) return 0;
        if (in_cut != 0) rows = std::min(rows, data.cut_row);
    }
    return rows;
}

// A file that ends before its end marker was cut short, or was written without the marker, as
// many tools do. It is read when at least 90 % of its rows came with a first pass of all their
// coefficients: a few rows at the bottom decoded from nothing, or missing only the refinement
// bits of a progressive file's later scans, still show the picture; more is a grey or smeared
// picture the model would be shown as if it were the photo.
void jpeg_check_backed_rows(jpeg_decompress_struct& info, const JpegData& data) {
    if (!data.file_ended) return;
    const std::uint64_t total = info.total_iMCU_rows;
    if (std::uint64_t(jpeg_backed_rows(info, data)) * 10 < total * 9)
        jpeg_refuse(reinterpret_cast<j_common_ptr>(&info), "jpeg: data ends before the picture");
}

// Called as the decoder goes (at each row of data): a file stops at its scan past the limit.
void jpeg_progress(j_common_ptr common) {
    auto* d = static_cast<JpegDecoder*>(common->client_data);
    if (d->info.input_scan_number > int(max_jpeg_scans)) {
        char why[64];
        std::snprintf(why, sizeof why, "jpeg: over %u scans", max_jpeg_scans);
        jpeg_refuse(common, why);
    }
    jpeg_note_scan(d->info, d->data);
}

// Warnings are counted, as the library's own handler does, and the end of the data followed.
void jpeg_message(j_common_ptr common, int level) {
    if (level >= 0) return;  // trace messages
    ++common->err->num_warnings;
    auto* d = static_cast<JpegDecoder*>(common->client_data);
    const int code = common->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        d->data.file_ended = true;
    } else if (code == JWRN_HIT_MARKER && d->data.file_ended && !d->data.cut) {
        // The entropy decoder wanted bits past the end: this scan stops at its current row.
        jpeg_note_scan(d->info, d->data);
        d->data.cut = true;
        d->data.cut_row = d->info.input_iMCU_row;
        jpeg_check_backed_rows(d->info, d->data);
    }
}

// The coefficients a decoder of several scans keeps: two bytes per sample of each component, in
// whole blocks, the rows rounded to the component's vertical sampling.
std::uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info) {
    int max_h = 1, max_v = 1;
    for (int c = 0; c < info.num_components; ++c) {
        max_h = std::max(max_h, info.comp_info[c].h_samp_factor);
        max_v = std::max(max_v, info.comp_info[c].v_samp_factor);
    }
    auto up = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    std::uint64_t total = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const auto& comp = info.comp_info[c];
        const std::uint64_t blocks_wide =
            up(up(std::uint64_t(info.image_width) * comp.h_samp_factor, max_h), 8);
        std::uint64_t blocks_high =
            up(up(std::uint64_t(info.image_height) * comp.v_samp_factor, max_v), 8);
        blocks_high = up(blocks_high, comp.v_samp_factor) * comp.v_samp_factor;
        total += blocks_wide * blocks_high * DCTSIZE2 * sizeof(JCOEF);
    }
    return total;
}

std::expected<Picture, std::string> decode_jpeg(Span bytes, std::uint32_t max_side, bool turned) {
    if (bytes.size() > std::numeric_limits<unsigned long>::max())
        return std::unexpected(std::string("jpeg: too long"));
    auto d = std::make_unique<JpegDecoder>();
    d->info.err = jpeg_std_error(&d->errors.manager);
    d->errors.manager.error_exit = jpeg_fail;
    d->errors.manager.emit_message = jpeg_message;
    if (setjmp(d->errors.jump)) {
        const std::string why = d->errors.message;
        return std::unexpected(why.starts_with("jpeg: ") ? why : "jpeg: " + why);
    }
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->info.client_data = d.get();
    d->progress.progress_monitor = jpeg_progress;
    d->info.progress = &d->progress;
    jpeg_mem_src(&d->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d->info, TRUE);
    jpeg_decompress_struct& info = d->info;
    if (!within_picture_limit(info.image_width, info.image_height)) return too_large();
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const PictureSize size = needed_size(info.image_width, info.image_height, max_side);
    // Twice the needed size: the blur of a reduced scale (its blocks' means) then stays small
    // beside the triangle filter's own.
    info.scale_denom = 8;
    for (unsigned eighths = 1; eighths <= 8; ++eighths) {
        info.scale_num = eighths;
        jpeg_calc_output_dimensions(&info);
        if (info.output_width >= 2 * size.width && info.output_height >= 2 * size.height) break;
    }
    const PictureSize decoded{info.output_width, info.output_height};
    std::uint64_t working = resampler_bytes(decoded, size);
    if (decoded == size && turned) working += std::uint64_t(size.width) * size.height * 3;
    if (jpeg_has_multiple_scans(&info)) working += jpeg_coefficient_bytes(info);
    if (working > max_decoder_working_bytes) return too_large();
    // The library's own bound on its whole-picture buffers, should the count above miss one.
    info.mem->max_memory_to_use = long(max_decoder_working_bytes);
    jpeg_start_decompress(&info);
    // A file of several scans has been read whole by now; a single scan is read with its rows.
    jpeg_note_scan(info, d->data);
    jpeg_check_backed_rows(info, d->data);
    if (info.output_width != decoded.width || info.output_height != decoded.height ||
        info.output_components != (cmyk ? 4 : 3))
        return std::unexpected(std::string("jpeg: unexpected output"));
    d->resampler = std::make_unique<RowResampler>(decoded, size);
    d->row.resize(std::size_t(decoded.width) * (cmyk ? 4 : 3));
    if (cmyk) d->rgb.resize(std::size_t(decoded.width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {d->row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        if (!cmyk) {
            d->resampler->push(d->row.data());
            continue;
        }
        // The common CMYK JPEGs store inverted inks, so each channel times K gives the colour.
        for (std::size_t x = 0; x < decoded.width; ++x) {
            const unsigned k = d->row[4 * x + 3];
            for (int c = 0; c < 3; ++c)
                d->rgb[3 * x + c] = std::uint8_t((d->row[4 * x + c] * k + 127) / 255);
        }
        d->resampler->push(d->rgb.data());
    }
    return d->resampler->finish();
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

std::expected<Picture, std::string> decode_gif(Span bytes, std::uint32_t max_side) {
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
        if (!within_picture_limit(cw, ch) || !within_picture_limit(desc.Width, desc.Height))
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
        return fitted(std::move(p), needed_size(cw, ch, max_side));
    }
}

// ---- WebP: libwebp scales while it decodes, here to four times the needed size, which the
// triangle filter then brings down; an animation gives its first frame on its canvas, without the
// animation decoder's two full canvases. ----

struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// The size libwebp decodes to for a use that needs `size` of a (width, height) picture: four
// times the needed side when the picture is at least twice as large again, so that libwebp's own
// resampling (means over areas, its chroma apart) always halves it at least and weighs little
// beside the triangle filter's; otherwise the whole picture.
PictureSize webp_decoded_size(std::uint32_t width, std::uint32_t height, PictureSize size,
                              std::uint32_t max_side) {
    if (size.width == width && size.height == height) return size;
    if (std::max(width, height) < 8ull * max_side) return {width, height};
    return shrink_to_fit(width, height, 4 * max_side);
}

// The frame (a still picture's chunks) decoded at `size` into the RGB rows at `out`.
bool decode_webp_into(Span frame, PictureSize size, std::uint8_t* out, std::size_t stride,
                      std::size_t room) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (WebPGetFeatures(frame.data(), frame.size(), &config.input) != VP8_STATUS_OK) return false;
    if (std::uint32_t(config.input.width) != size.width ||
        std::uint32_t(config.input.height) != size.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = int(size.width);
        config.options.scaled_height = int(size.height);
    }
    config.options.use_threads = 0;
    config.output.colorspace = MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = room;
    const bool ok = WebPDecode(frame.data(), frame.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok;
}

// What libwebp holds besides its output: a lossless frame unpacked whole as 32-bit pixels, or a
// lossy frame's alpha plane.
std::uint64_t webp_frame_bytes(Span frame) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(frame.data(), frame.size(), &f) != VP8_STATUS_OK) return 0;
    const std::uint64_t area =
        std::uint64_t(std::max(f.width, 0)) * std::uint64_t(std::max(f.height, 0));
    return f.format == 2 ? area * 4 : f.has_alpha ? area : 0;
}

// Whether decoding `frame` at `decoded`, then fitting it to `size`, stays within the decoders'
// working memory: the decoded picture, libwebp's own buffers, and the fitted copy when it differs.
bool webp_fits(PictureSize decoded, PictureSize size, Span frame) {
    return std::uint64_t(decoded.width) * decoded.height * 3 + webp_frame_bytes(frame) +
               (decoded == size ? 0 : std::uint64_t(size.width) * size.height * 3) <=
           max_decoder_working_bytes;
}

std::expected<Picture, std::string> decode_webp(Span bytes, std::uint32_t max_side) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return std::unexpected(std::string("webp: bad header"));
    if (!within_picture_limit(std::uint64_t(std::max(features.width, 0)),
                              std::uint64_t(std::max(features.height, 0))))
        return too_large();
    if (!features.has_animation) {
        const auto w = std::uint32_t(features.width), h = std::uint32_t(features.height);
        const PictureSize size = needed_size(w, h, max_side);
        const PictureSize decoded = webp_decoded_size(w, h, size, max_side);
        if (!webp_fits(decoded, size, bytes)) return too_large();
        Picture p = blank(decoded.width, decoded.height);
        if (!decode_webp_into(bytes, decoded, p.pixels.data(), std::size_t(decoded.width) * 3,
                              p.pixels.size()))
            return std::unexpected(std::string("webp: undecodable"));
        return fitted(std::move(p), size);
    }
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) return std::unexpected(std::string("webp: bad animation"));
    const std::uint32_t cw = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t ch = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!within_picture_limit(cw, ch)) return too_large();
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        return std::unexpected(std::string("webp: no frame"));
    const Span chunks(frame.fragment.bytes, frame.fragment.size);
    const auto fx = std::uint64_t(frame.x_offset), fy = std::uint64_t(frame.y_offset);
    const auto fw = std::uint64_t(frame.width), fh = std::uint64_t(frame.height);
    WebPDemuxReleaseIterator(&frame);
    const PictureSize size = needed_size(cw, ch, max_side);
    const PictureSize decoded = webp_decoded_size(cw, ch, size, max_side);
    if (!webp_fits(decoded, size, chunks)) return too_large();
    // The first frame over a transparent canvas, alpha then dropped: its colours on black.
    Picture canvas = blank(decoded.width, decoded.height);
    auto at = [](std::uint64_t v, std::uint64_t from, std::uint64_t to) {
        return std::min<std::uint64_t>(to, (v * to + from / 2) / from);
    };
    const std::uint64_t x0 = at(fx, cw, decoded.width), x1 = at(fx + fw, cw, decoded.width);
    const std::uint64_t y0 = at(fy, ch, decoded.height), y1 = at(fy + fh, ch, decoded.height);
    if (x1 > x0 && y1 > y0) {
        const std::size_t stride = std::size_t(decoded.width) * 3;
        const std::size_t offset = std::size_t(y0) * stride + std::size_t(x0) * 3;
        if (!decode_webp_into(chunks, {std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)},
                              canvas.pixels.data() + offset, stride, canvas.pixels.size() - offset))
            return std::unexpected(std::string("webp: undecodable frame"));
    }
    return fitted(std::move(canvas), size);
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
                                                   ExifOrientation orientation,
                                                   std::uint32_t max_side) {
    const auto format = sniff_picture_format(bytes);
    if (!format) return std::unexpected(std::string("unknown picture format"));
    switch (*format) {
        case PictureFormat::Png:
            return decode_png(bytes, max_side);
        case PictureFormat::Jpeg: {
            const unsigned tag = orientation == ExifOrientation::Apply
                                     ? jpeg_exif_orientation(bytes).value_or(1)
                                     : 1;
            auto picture = decode_jpeg(bytes, max_side, tag > 1);
            if (!picture || tag <= 1) return picture;
            return apply_exif_orientation(*picture, tag);
        }
        case PictureFormat::Gif:
            return decode_gif(bytes, max_side);
        case PictureFormat::Webp:
            return decode_webp(bytes, max_side);
    }
    return std::unexpected(std::string("unknown picture format"));
}

std::optional<Picture> picture_from_samples(std::uint32_t width, std::uint32_t height,
                                            unsigned channels,
                                            std::span<const std::uint8_t> samples,
                                            std::uint32_t max_side) {
    if (width == 0 || height == 0 || !(channels == 1 || channels == 3 || channels == 4))
        return std::nullopt;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    if (pixels * channels != samples.size()) return std::nullopt;
    const PictureSize size = needed_size(width, height, max_side);
    if (size.width != width || size.height != height) {
        // Row by row into the fitted result: no RGB copy of the whole picture.
        RowResampler resampler({width, height}, size);
        Bytes row(std::size_t(width) * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* in = samples.data() + std::size_t(y) * width * channels;
            if (channels == 3) {
                resampler.push(in);
                continue;
            }
            for (std::uint32_t x = 0; x < width; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    row[3 * x + c] = in[std::size_t(x) * channels + (channels == 1 ? 0 : c)];
            resampler.push(row.data());
        }
        return resampler.finish();
    }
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
