#include <qpdf/Constants.h>

#include <algorithm>
#include <limits>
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
    std::string colour_space;  // without the leading slash; empty when absent
    std::optional<long long> bits;
    std::vector<std::string> filters;  // without the leading slash
};

std::string name_of(QPDFObjectHandle object) {
    std::string name = object.getName();
    return name.starts_with('/') ? name.substr(1) : name;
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
    if (space.isName())
        info.colour_space = name_of(space);
    else if (space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName())
        info.colour_space = name_of(space.getArrayItem(0));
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
// within the decoded-picture limit (counted as the picture decoder counts it).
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

std::optional<media::Picture> raw_picture(const ImageInfo& image) {
    unsigned channels = 0;
    if (image.colour_space == "DeviceRGB")
        channels = 3;
    else if (image.colour_space == "DeviceGray")
        channels = 1;
    if (channels == 0 || image.bits != 8) return std::nullopt;
    auto needed = raw_sample_bytes(image.width, image.height, channels);
    if (!needed) return std::nullopt;

    Bytes samples;
    if (image.filters.empty()) {
        std::shared_ptr<Buffer> raw = image.stream.getRawStreamData();
        if (raw->getSize() < *needed) return std::nullopt;
        samples.assign(raw->getBuffer(), raw->getBuffer() + *needed);
    } else {
        CappedSink sink(*needed, media::max_decoded_picture_bytes);
        bool attempted = false;
        bool ok = false;
        try {
            ok =
                image.stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok || !attempted || sink.over() || sink.total() < *needed) return std::nullopt;
        samples = sink.take();
    }
    return media::picture_from_samples(static_cast<std::uint32_t>(image.width),
                                       static_cast<std::uint32_t>(image.height), channels, samples);
}

std::optional<media::Picture> jpeg_picture(const ImageInfo& image) {
    std::shared_ptr<Buffer> raw = image.stream.getRawStreamData();
    std::span<const std::uint8_t> bytes(raw->getBuffer(), raw->getSize());
    if (media::sniff_picture_format(bytes) != media::PictureFormat::Jpeg) return std::nullopt;
    auto picture = media::decode_picture(bytes);
    if (!picture) return std::nullopt;
    return std::move(*picture);
}

std::optional<Bytes> page_jpeg(QPDFPageObjectHelper& page) {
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
        else if (has_filter(*chosen, "JPXDecode") || has_filter(*chosen, "JBIG2Decode") ||
                 has_filter(*chosen, "CCITTFaxDecode"))
            return std::nullopt;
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
    std::size_t examined = 0;
    for (QPDFPageObjectHelper& page : pages) {
        if (examined++ == max_scanned_pages) break;
        try {
            if (auto jpeg = page_jpeg(page)) jpegs.push_back(std::move(*jpeg));
        } catch (const std::exception&) {
            // Out of memory on one page's picture: that page gives nothing.
        }
    }
    if (jpegs.empty()) return std::unexpected(unreadable_scan());
    return jpegs;
}

}  // namespace lumova::extract
