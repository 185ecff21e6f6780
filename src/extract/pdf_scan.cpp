#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Constants.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "extract/pdf.hpp"
#include "media/picture.hpp"
#include "util/paths.hpp"

namespace lumova::extract {
namespace {

using documents::Bytes;
using documents::ReadFailure;

ReadFailure unreadable_file() {
    return documents::read_failure("illisible", "lumova n'a pas le droit de l'ouvrir");
}
ReadFailure protected_pdf() {
    return documents::read_failure("protégé", "enlève le mot de passe du PDF, puis réessaie");
}
ReadFailure unreadable_scan() {
    return documents::read_failure(
        "pages scannées",
        "ce PDF n'a pas de texte, et ses images n'ont pas pu être lues : enregistre-le en .docx "
        "depuis ton lecteur PDF");
}

// What a page's image dictionary says about it.
struct ImageInfo {
    mutable QPDFObjectHandle stream;  // qpdf reads streams through non-const handles
    long long width = 0;
    long long height = 0;
    std::string colour_space;  // without the leading slash, a profile's as its device space's;
                               // empty when absent or unusable
    QPDFObjectHandle colour_space_object;
    bool profile = false;  // the space is an embedded colour profile's
    std::optional<long long> bits;
    std::vector<std::string> filters;  // without the leading slash
};

std::string name_of(QPDFObjectHandle object) {
    std::string name = object.getName();
    return name.starts_with('/') ? name.substr(1) : name;
}

// The device space an embedded colour profile stands for: by its component count (1 gray, 3 RGB,
// 4 CMYK), else by its alternate space; empty when neither is usable. The samples are read as
// the device space's: the page goes to the model, which needs no exact colours.
std::string profile_space(QPDFObjectHandle space) {
    if (!space.isArray() || space.getArrayNItems() != 2) return {};
    QPDFObjectHandle profile = space.getArrayItem(1);
    if (!profile.isStream()) return {};
    QPDFObjectHandle dict = profile.getDict();
    QPDFObjectHandle n = dict.getKey("/N");
    if (n.isInteger()) {
        switch (n.getIntValue()) {
            case 1:
                return "DeviceGray";
            case 3:
                return "DeviceRGB";
            case 4:
                return "DeviceCMYK";
            default:
                break;
        }
    }
    QPDFObjectHandle alternate = dict.getKey("/Alternate");
    if (alternate.isName()) {
        const std::string name = name_of(alternate);
        if (name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK") return name;
    }
    return {};
}

bool is_profile(QPDFObjectHandle space) {
    return space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName() &&
           space.getArrayItem(0).getName() == "/ICCBased";
}

// A colour space's name, a profile's as its device space's.
std::string space_name(QPDFObjectHandle space) {
    if (space.isName()) return name_of(space);
    if (is_profile(space)) return profile_space(space);
    if (!space.isArray() || space.getArrayNItems() == 0 || !space.getArrayItem(0).isName())
        return {};
    return name_of(space.getArrayItem(0));
}

// Throws (a malformed image dictionary) when the sizes are no integers.
ImageInfo describe_image(QPDFObjectHandle stream) {
    ImageInfo info;
    QPDFObjectHandle dict = stream.getDict();
    info.stream = stream;
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) throw std::runtime_error("image sizes");
    info.width = width.getIntValue();
    info.height = height.getIntValue();
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    info.colour_space_object = space;
    info.colour_space = space_name(space);
    info.profile = is_profile(space);
    QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
    if (bits.isInteger()) info.bits = bits.getIntValue();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    if (filter.isName()) {
        info.filters.push_back(name_of(filter));
    } else if (filter.isArray()) {
        for (int i = 0; i < filter.getArrayNItems(); ++i)
            if (filter.getArrayItem(i).isName())
                info.filters.push_back(name_of(filter.getArrayItem(i)));
    }
    return info;
}

bool has_filter(const ImageInfo& image, std::string_view name) {
    return std::find(image.filters.begin(), image.filters.end(), name) != image.filters.end();
}

// The images of a page's resources, in the order the reader lists them (by their names in the
// XObject dictionary); empty when the listing fails.
std::vector<ImageInfo> page_images(QPDFPageObjectHelper& page) {
    try {
        std::vector<ImageInfo> images;
        for (auto& [key, stream] : page.getImages()) images.push_back(describe_image(stream));
        return images;
    } catch (const std::exception&) {
        return {};
    }
}

// Collects decoded stream data, refusing to grow past a limit, so a small stream that inflates
// to gigabytes stops at the limit instead of filling memory.
class CappedSink final : public Pipeline {
public:
    CappedSink(std::uint64_t keep, std::uint64_t limit)
        : Pipeline("capped sink", nullptr), keep_(keep), limit_(limit) {}

    void write(unsigned char const* data, size_t len) override {
        total_ += len;
        if (total_ > limit_) {
            over_ = true;
            throw std::length_error("decoded stream over the limit");
        }
        // Once data comes, room for all that is kept: no copy of a growing buffer.
        if (kept_.capacity() == 0 && len > 0) kept_.reserve(static_cast<std::size_t>(keep_));
        std::size_t room =
            kept_.size() < keep_ ? static_cast<std::size_t>(keep_ - kept_.size()) : 0;
        kept_.insert(kept_.end(), data, data + std::min(room, len));
    }
    void finish() override {}

    bool over() const { return over_; }
    std::uint64_t total() const { return total_; }
    Bytes take() { return std::move(kept_); }

private:
    std::uint64_t keep_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    bool over_ = false;
    Bytes kept_;
};

// width × height × channels when both sides are positive 32-bit values and the picture stays
// within the decoded-picture limit (4 bytes a pixel, as every picture is counted); the page's
// picture is then made from the samples row by row at its final size.
std::optional<std::uint64_t> raw_sample_bytes(long long width, long long height,
                                              unsigned channels) {
    constexpr long long max_side = std::numeric_limits<std::uint32_t>::max();
    if (width <= 0 || height <= 0 || width > max_side || height > max_side) return std::nullopt;
    auto w = static_cast<std::uint64_t>(width);
    auto h = static_cast<std::uint64_t>(height);
    // Each side is below 2^32, so the pixel count fits; the limit check keeps the rest small.
    std::uint64_t pixels = w * h;
    if (pixels > media::max_decoded_picture_bytes / 4) return std::nullopt;
    return pixels * channels;
}

// The image's samples with its filters decoded (or as stored when it has none), at least
// `needed` bytes of them; nothing when they are short or the decoding fails.
std::optional<Bytes> image_samples(const ImageInfo& image, std::uint64_t needed) {
    if (image.filters.empty()) {
        std::shared_ptr<Buffer> raw = image.stream.getRawStreamData();
        if (raw->getSize() < needed) return std::nullopt;
        return Bytes(raw->getBuffer(), raw->getBuffer() + needed);
    }
    CappedSink sink(needed, media::max_decoded_picture_bytes);
    bool attempted = false;
    bool ok = false;
    try {
        ok = image.stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !attempted || sink.over() || sink.total() < needed) return std::nullopt;
    return sink.take();
}

// How the samples of an image other than 8-bit gray or RGB map to colours: its components
// (1, 3 or 4), and for a palette the base colours of each index.
struct SampleLayout {
    unsigned components = 0;  // per stored sample group: 1 (gray or index), 3 (RGB) or 4 (CMYK)
    unsigned bits = 0;        // 1, 2, 4, 8 or 16
    unsigned output_channels = 0;
    std::optional<std::vector<double>> decode;  // [min max] per component, Device spaces only
    Bytes palette;                              // output_channels bytes per index
    unsigned max_index = 0;
};

unsigned device_channels(QPDFObjectHandle space) {
    const std::string name = space_name(space);
    if (name == "DeviceRGB") return 3;
    if (name == "DeviceGray") return 1;
    return 0;
}

// Palettes over DeviceRGB or DeviceGray (or a profile standing for one): [/Indexed base hival
// lookup], the lookup a string or a stream of (hival + 1) entries.
bool read_palette(const ImageInfo& image, SampleLayout& layout) {
    QPDFObjectHandle space = image.colour_space_object;
    if (!space.isArray() || space.getArrayNItems() != 4) return false;
    const unsigned base = device_channels(space.getArrayItem(1));
    QPDFObjectHandle hival = space.getArrayItem(2);
    if (base == 0 || !hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255)
        return false;
    layout.max_index = static_cast<unsigned>(hival.getIntValue());
    QPDFObjectHandle lookup = space.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
        table = lookup.getStringValue();
    } else if (lookup.isStream()) {
        std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
        table.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
        return false;
    }
    const std::size_t entries = std::size_t(layout.max_index) + 1;
    if (table.size() < entries * base) return false;
    layout.output_channels = base;
    layout.palette.assign(table.begin(), table.begin() + std::ptrdiff_t(entries * base));
    return true;
}

std::optional<SampleLayout> sample_layout(const ImageInfo& image) {
    if (!image.bits) return std::nullopt;
    const long long bits = *image.bits;
    SampleLayout layout;
    if (image.colour_space == "Indexed") {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::nullopt;
        if (!read_palette(image, layout)) return std::nullopt;
        layout.components = 1;
    } else {
        // CMYK samples are read behind a profile only (as scanners and converters store them).
        const bool cmyk = image.profile && image.colour_space == "DeviceCMYK";
        const unsigned channels = image.colour_space == "DeviceRGB"    ? 3
                                  : image.colour_space == "DeviceGray" ? 1
                                  : cmyk                               ? 4
                                                                       : 0;
        // 8-bit gray and RGB are read as they are stored, without this conversion.
        if (channels == 0 ||
            (bits != 1 && bits != 2 && bits != 4 && bits != 16 && !(cmyk && bits == 8)))
            return std::nullopt;
        layout.components = channels;
        layout.output_channels = cmyk ? 3 : channels;
        QPDFObjectHandle decode = image.stream.getDict().getKey("/Decode");
        if (decode.isArray() && decode.getArrayNItems() == int(2 * channels)) {
            std::vector<double> range;
            for (int i = 0; i < decode.getArrayNItems(); ++i) {
                if (!decode.getArrayItem(i).isNumber()) return std::nullopt;
                range.push_back(decode.getArrayItem(i).getNumericValue());
            }
            layout.decode = std::move(range);
        }
    }
    layout.bits = static_cast<unsigned>(bits);
    return layout;
}

// Palette, CMYK, 16-bit and packed 1-, 2- and 4-bit images to 8-bit gray or RGB samples. Each
// row starts on a byte boundary; a 16-bit sample keeps its high byte. CMYK inks are taken off
// white (each channel times what the black leaves), as CMYK JPEGs are read.
std::optional<media::Picture> converted_picture(const ImageInfo& image) {
    std::optional<SampleLayout> layout = sample_layout(image);
    if (!layout) return std::nullopt;
    // The output holds at most 3 bytes a pixel, within the picture decoder's pixel-count bound.
    auto pixel_bytes = raw_sample_bytes(image.width, image.height, layout->output_channels);
    if (!pixel_bytes) return std::nullopt;
    const auto width = static_cast<std::uint64_t>(image.width);
    const auto height = static_cast<std::uint64_t>(image.height);
    const std::uint64_t row_bytes = (width * layout->components * layout->bits + 7) / 8;
    // The stored and the converted samples are held together.
    if (row_bytes * height + *pixel_bytes > media::max_decoder_working_bytes) return std::nullopt;
    auto samples = image_samples(image, row_bytes * height);
    if (!samples) return std::nullopt;

    const unsigned max_value = layout->bits == 16 ? 65535u : (1u << layout->bits) - 1;
    Bytes out(*pixel_bytes);
    std::uint8_t* dst = out.data();
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = samples->data() + y * row_bytes;
        std::uint64_t bit = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
            std::array<std::uint8_t, 4> ink{};
            for (unsigned c = 0; c < layout->components; ++c) {
                unsigned value;
                if (layout->bits == 16) {
                    value = (unsigned(row[bit / 8]) << 8) | row[bit / 8 + 1];
                } else if (layout->bits == 8) {
                    value = row[bit / 8];
                } else {
                    const unsigned shift = 8 - layout->bits - unsigned(bit % 8);
                    value = (row[bit / 8] >> shift) & max_value;
                }
                bit += layout->bits;
                if (!layout->palette.empty()) {
                    const unsigned index = std::min(value, layout->max_index);
                    for (unsigned k = 0; k < layout->output_channels; ++k)
                        *dst++ = layout->palette[index * layout->output_channels + k];
                    continue;
                }
                double level = double(value) / max_value;  // 0..1
                if (layout->decode) {
                    const double lo = (*layout->decode)[2 * c], hi = (*layout->decode)[2 * c + 1];
                    level = lo + level * (hi - lo);
                }
                level = std::clamp(level, 0.0, 1.0);
                ink[c] = static_cast<std::uint8_t>(std::lround(level * 255.0));
            }
            if (layout->palette.empty()) {
                if (layout->components == 4) {
                    const unsigned white = 255u - ink[3];
                    for (unsigned k = 0; k < 3; ++k)
                        *dst++ = static_cast<std::uint8_t>(((255u - ink[k]) * white + 127) / 255);
                } else {
                    for (unsigned k = 0; k < layout->components; ++k) *dst++ = ink[k];
                }
            }
        }
    }
    samples.reset();
    return media::picture_from_samples(static_cast<std::uint32_t>(image.width),
                                       static_cast<std::uint32_t>(image.height),
                                       layout->output_channels, out, scanned_page_side);
}

std::optional<media::Picture> raw_picture(const ImageInfo& image) {
    unsigned channels = 0;
    if (image.colour_space == "DeviceRGB")
        channels = 3;
    else if (image.colour_space == "DeviceGray")
        channels = 1;
    if (channels == 0 || image.bits != 8) return converted_picture(image);
    auto needed = raw_sample_bytes(image.width, image.height, channels);
    if (!needed) return std::nullopt;
    auto samples = image_samples(image, *needed);
    if (!samples) return std::nullopt;
    return media::picture_from_samples(static_cast<std::uint32_t>(image.width),
                                       static_cast<std::uint32_t>(image.height), channels, *samples,
                                       scanned_page_side);
}

// Fax and JBIG2 pages, which no picture library here decodes: the page as the PDF reader draws
// it, its larger side that of the image (at most the page bound).
class PageRenderer {
public:
    explicit PageRenderer(const std::string& bytes) : bytes_(bytes) {}

    std::optional<media::Picture> render(int index, const ImageInfo& image) {
        if (!loaded_) {
            loaded_ = true;
            quiet_pdf_reader();
            if (bytes_.size() <= static_cast<std::size_t>(INT_MAX))
                doc_.reset(poppler::document::load_from_raw_data(bytes_.data(),
                                                                 static_cast<int>(bytes_.size())));
        }
        if (!doc_ || doc_->is_locked() || index >= doc_->pages()) return std::nullopt;
        std::unique_ptr<poppler::page> page(doc_->create_page(index));
        if (!page) return std::nullopt;
        const poppler::rectf box = page->page_rect(poppler::crop_box);
        const double page_side = std::max(box.width(), box.height());
        const double image_side = double(std::max(image.width, image.height));
        if (!(page_side > 0) || !(image_side > 0)) return std::nullopt;
        const double dpi = std::min(image_side, double(scanned_page_side)) * 72.0 / page_side;
        poppler::page_renderer renderer;
        renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
        renderer.set_image_format(poppler::image::format_argb32);
        const std::uint64_t complaints = pdf_reader_complaints();
        poppler::image drawn = renderer.render_page(page.get(), dpi, dpi);
        // A fax or JBIG2 stream that does not decode is drawn as a blank page: it gives nothing.
        if (pdf_reader_complaints() != complaints) return std::nullopt;
        if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32)
            return std::nullopt;
        const auto w = static_cast<std::uint32_t>(drawn.width());
        const auto h = static_cast<std::uint32_t>(drawn.height());
        if (w == 0 || h == 0) return std::nullopt;
        // Native-endian 0xAARRGGBB words: blue, green, red, alpha in memory here.
        Bytes rgb(std::size_t(w) * h * 3);
        const char* data = drawn.const_data();
        for (std::uint32_t y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(
                data + std::size_t(y) * drawn.bytes_per_row());
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* px = &rgb[(std::size_t(y) * w + x) * 3];
                px[0] = row[4 * x + 2];
                px[1] = row[4 * x + 1];
                px[2] = row[4 * x];
            }
        }
        return media::picture_from_samples(w, h, 3, rgb);
    }

private:
    const std::string& bytes_;
    bool loaded_ = false;
    std::unique_ptr<poppler::document> doc_;
};

std::optional<media::Picture> jpeg_picture(const ImageInfo& image) {
    std::shared_ptr<Buffer> raw = image.stream.getRawStreamData();
    std::span<const std::uint8_t> bytes(raw->getBuffer(), raw->getSize());
    if (media::sniff_picture_format(bytes) != media::PictureFormat::Jpeg) return std::nullopt;
    auto picture = media::decode_picture(bytes, media::ExifOrientation::Ignore, scanned_page_side);
    if (!picture) return std::nullopt;
    return std::move(*picture);
}

std::optional<Bytes> page_jpeg(QPDFPageObjectHelper& page, int index, PageRenderer& renderer) {
    std::vector<ImageInfo> images = page_images(page);
    if (images.empty()) return std::nullopt;
    auto area = [](const ImageInfo& i) { return static_cast<__int128>(i.width) * i.height; };
    const ImageInfo* chosen = &images.front();
    for (const ImageInfo& image : images)
        if (area(image) >= area(*chosen)) chosen = &image;

    std::optional<media::Picture> picture;
    try {
        if (has_filter(*chosen, "DCTDecode"))
            picture = jpeg_picture(*chosen);
        else if (has_filter(*chosen, "JPXDecode"))
            return std::nullopt;
        else if (has_filter(*chosen, "JBIG2Decode") || has_filter(*chosen, "CCITTFaxDecode"))
            picture = renderer.render(index, *chosen);
        else
            picture = raw_picture(*chosen);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!picture) return std::nullopt;

    media::PictureSize size =
        media::shrink_to_fit(picture->width, picture->height, scanned_page_side);
    if (size.width != picture->width || size.height != picture->height)
        picture = media::resize_triangle(*picture, size.width, size.height);
    auto jpeg = media::encode_jpeg(*picture, scanned_page_quality);
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
}

}  // namespace

std::expected<std::vector<Bytes>, ReadFailure> extract_pdf_scanned_images(const std::string& path) {
    std::optional<std::string> bytes = util::read_file(path);
    if (!bytes) return std::unexpected(unreadable_file());

    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        QPDFObjectHandle encrypt = pdf.getTrailer().getKey("/Encrypt");
        if (encrypt.isDictionary()) return std::unexpected(protected_pdf());
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const QPDFExc& e) {
        // A document that needs a user password is protected, not a scan.
        if (e.getErrorCode() == qpdf_e_password) return std::unexpected(protected_pdf());
        return std::unexpected(unreadable_scan());
    } catch (const std::exception&) {
        return std::unexpected(unreadable_scan());
    }

    std::vector<Bytes> jpegs;
    PageRenderer renderer(*bytes);
    std::size_t examined = 0;
    for (QPDFPageObjectHelper& page : pages) {
        const int index = static_cast<int>(examined);
        if (examined++ == max_scanned_pages) break;
        try {
            if (auto jpeg = page_jpeg(page, index, renderer)) jpegs.push_back(std::move(*jpeg));
        } catch (const std::exception&) {
            // Out of memory on one page's picture: that page gives nothing.
        }
    }
    if (jpegs.empty()) return std::unexpected(unreadable_scan());
    return jpegs;
}

}  // namespace lumova::extract
