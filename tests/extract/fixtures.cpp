/*
 * Makes the input files for the extraction tests: plain files, zip archives, Word document XML,
 * PDFs and JPEGs. Small builders return bytes that the writers put on disk, or that a caller
 * places in a larger file, such as flate or jpeg_bytes output used as the data of a PDF image.
 * Setup failures in the helpers that check for them are thrown as runtime_error, so a broken
 * fixture stops the test instead of looking like a reader's result. Two zip writers exist because
 * write_zip leaves the headers to libzip, while write_zero_bomb_zip writes them by hand to state a
 * size of its choosing.
 */
#include "extract/fixtures.hpp"

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <random>
#include <sstream>
#include <stdexcept>

#include "media/picture.hpp"

namespace lumova::extract::testing {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumova-extract-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer, so the pattern must be a writable string, and it
    // holds the real path only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one check covers opening as well
    // as writing.
    if (!out) throw std::runtime_error("write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_zip(const std::string& path, const ZipEntries& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open");
    for (const auto& [name, content] : entries) {
        // The final 0 tells libzip not to free the buffer. It does not copy it either and reads it
        // in zip_close, so the entries must stay alive and unchanged until then; this is why the
        // loop binds references.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add");
    }
    // The archive is written here, so most disk errors show up at this call and not at
    // zip_file_add.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

namespace {

// Low byte first, as zip records require: 0x1234 is written as 34 12.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One MiB of zeros as raw deflate blocks that end on a byte boundary and refer to nothing
// before them, so copies can be chained into a stream of any length.
std::string zero_mebibyte_blocks() {
    z_stream z{};
    // Negative window bits ask for raw deflate, with no header or checksum, which is the form zip
    // entries hold.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string zeros(1 << 20, '\0');
    // 64 KiB is ample, as a mebibyte of zeros shrinks to about a thousandth of its size.
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A full flush aligns the output to a byte and resets the history, which makes the block
    // repeatable. It does not mark a final block, so the stream stays open for more copies.
    if (deflate(&z, Z_FULL_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate");
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string zero_deflate(unsigned mebibytes, bool zlib_wrapper) {
    // Compressed once, on the first call, then reused by the later ones.
    static const std::string block = zero_mebibyte_blocks();
    std::string data;
    // The 8 spare bytes are the most that is added around the blocks: 2 of header, 2 of final
    // block and 4 at the end.
    data.reserve(block.size() * mebibytes + 8);
    if (zlib_wrapper) data += "\x78\x9C";
    for (unsigned i = 0; i < mebibytes; ++i) data += block;
    data += std::string("\x03\x00", 2);  // an empty final block
    if (zlib_wrapper) data += std::string(4, '\0');
    return data;
}

void write_zero_bomb_zip(const std::string& path, const std::string& name, unsigned mebibytes,
                         std::uint64_t stated_size) {
    std::string data = zero_deflate(mebibytes, false);

    std::uint32_t crc = 0;
    // The checksum is worked out only when the stated size is the true one, for example 3145728
    // for 3 MiB. With any other size it stays 0, as the entry is already at odds with its content.
    if (stated_size == std::uint64_t(mebibytes) << 20) {
        std::string zeros(1 << 20, '\0');
        crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        // The CRC is carried from one mebibyte to the next, so the whole content is never held in
        // memory.
        for (unsigned i = 0; i < mebibytes; ++i)
            crc = static_cast<std::uint32_t>(
                crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), 1 << 20));
    }
    // The size fields have 32 bits, and all ones there would announce a zip64 record, so larger
    // statements stop one below. The compressed size is always the real one.
    auto usize = static_cast<std::uint32_t>(std::min<std::uint64_t>(stated_size, 0xFFFFFFFEu));
    auto csize = static_cast<std::uint32_t>(data.size());

    std::string zip;
    // The local header. Its fields are written in the fixed order of the format, with no padding,
    // and the name and data must follow directly.
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 8);
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, crc);
    put32(zip, csize);
    put32(zip, usize);
    put16(zip, static_cast<std::uint32_t>(name.size()));
    put16(zip, 0);
    zip += name;
    zip += data;
    // Taken before the central directory is written, since the end record has to give the position
    // where it starts.
    auto central = static_cast<std::uint32_t>(zip.size());
    // The central entry repeats the method, checksum and sizes of the local header. Keep the two
    // in step when changing either.
    put32(zip, 0x02014b50);
    put16(zip, 20);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 8);
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, crc);
    put32(zip, csize);
    put32(zip, usize);
    put16(zip, static_cast<std::uint32_t>(name.size()));
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, 0);
    // The offset of the local header, which is 0 because the only entry opens the file.
    put32(zip, 0);
    zip += name;
    auto central_size = static_cast<std::uint32_t>(zip.size()) - central;
    // The end record: one entry on this disk, one in total, then the size and the offset of the
    // central directory.
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, central_size);
    put32(zip, central);
    put16(zip, 0);
    write_file(path, zip);
}

// The body is inserted as it is, without escaping, so it must be well-formed XML that uses the w:
// prefix.
std::string docx_document_xml(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
           "<w:body>" +
           body + "</w:body></w:document>";
}

namespace {

// Parentheses and backslashes would end or alter a PDF literal string, so each gets a backslash:
// a(b) becomes (a\(b\)).
std::string pdf_string(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + ")";
}

// qpdf expects names with their slash; callers here pass them without it.
QPDFObjectHandle name_object(const std::string& name) {
    return QPDFObjectHandle::newName("/" + name);
}

}  // namespace

void write_pdf(const std::string& path, const std::vector<PdfPage>& pages,
               const PdfOptions& options) {
    QPDF pdf;
    pdf.emptyPDF();
    // An indirect object, so that every page refers to the same font.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper helper(pdf);
    for (const PdfPage& page : pages) {
        std::string content;
        if (!page.lines.empty()) {
            // 12-point text that starts at 72, 740 with a leading of 14. Each T* moves down by
            // that leading, so the second line sits at 726.
            content += "BT /F1 12 Tf 14 TL 72 740 Td\n";
            for (const std::string& line : page.lines) content += pdf_string(line) + " Tj T*\n";
            content += "ET\n";
        }
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        int n = 0;
        for (const PdfImage& image : page.images) {
            // Numbering restarts on each page, since every page has its own resource dictionary.
            std::string key = "Im" + std::to_string(++n);
            // The data is stored unchanged, so it must already be encoded to match the filters
            // named below.
            QPDFObjectHandle stream = pdf.newStream(image.data);
            QPDFObjectHandle dict = stream.getDict();
            dict.replaceKey("/Type", name_object("XObject"));
            dict.replaceKey("/Subtype", name_object("Image"));
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
            if (!image.colour_space.empty()) {
                // A value that starts with a bracket is parsed as a PDF array; anything else is
                // taken as a plain name such as DeviceRGB.
                QPDFObjectHandle space = image.colour_space.starts_with('[')
                                             ? QPDFObjectHandle::parse(image.colour_space)
                                             : name_object(image.colour_space);
                // The profile text is a PDF dictionary whose entries are copied onto a stream with
                // dummy content. It is used only if a colour space is given.
                if (!image.profile.empty()) {
                    QPDFObjectHandle profile = pdf.newStream("profile");
                    QPDFObjectHandle entries = QPDFObjectHandle::parse(image.profile);
                    for (const std::string& key : entries.getKeys())
                        profile.getDict().replaceKey(key, entries.getKey(key));
                    QPDFObjectHandle icc = QPDFObjectHandle::newArray();
                    icc.appendItem(name_object("ICCBased"));
                    icc.appendItem(profile);
                    // In an array the profile takes the place of element 1, the base space of an
                    // Indexed array, and the rest is kept. A plain name is replaced altogether.
                    if (space.isArray())
                        space.setArrayItem(1, icc);
                    else
                        space = icc;
                }
                dict.replaceKey("/ColorSpace", space);
            }
            if (image.bits != 0)
                dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bits));
            // One filter is written as a name, several as an array in the given order, and none
            // leaves the key out.
            if (image.filters.size() == 1) {
                dict.replaceKey("/Filter", name_object(image.filters.front()));
            } else if (!image.filters.empty()) {
                QPDFObjectHandle array = QPDFObjectHandle::newArray();
                for (const std::string& f : image.filters) array.appendItem(name_object(f));
                dict.replaceKey("/Filter", array);
            }
            xobjects.replaceKey("/" + key, stream);
            // The matrix stretches the image to 500 by 700 points whatever its pixel size, inside
            // the 612 by 792 page. Images on one page are drawn over each other.
            content += "q 500 0 0 700 50 50 cm /" + key + " Do Q\n";
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        if (n > 0) resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle dict =
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", pdf.newStream(content));
        // The false appends the page at the end, which keeps the pages in the caller's order.
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    // Together with the decode level below, this makes qpdf leave the streams' encoding alone.
    // Otherwise it could re-encode them, and the filters under test would not reach the file.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    // Encryption has to be set before write(), which produces the file.
    if (options.encrypt)
        writer.setR6EncryptionParameters(options.user_password.c_str(),
                                         options.owner_password.c_str(), true, true, true, true,
                                         true, true, qpdf_r3p_full, true);
    writer.write();
}

std::string gradient_samples(std::uint32_t width, std::uint32_t height, unsigned channels) {
    std::string out(std::size_t(width) * height * channels, '\0');
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                out[(std::size_t(y) * width + x) * channels + c] =
                    static_cast<char>((x * 7 + y * 3 + c * 60) & 0xFF);
    return out;
}

std::string jpeg_bytes(std::uint32_t width, std::uint32_t height) {
    std::string samples = gradient_samples(width, height, 3);
    auto picture = media::picture_from_samples(
        width, height, 3,
        std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size()));
    if (!picture) throw std::runtime_error("picture_from_samples");
    auto jpeg = media::encode_jpeg(*picture, 80);
    if (!jpeg) throw std::runtime_error("encode_jpeg");
    return std::string(jpeg->begin(), jpeg->end());
}

std::string flate(std::string_view bytes) {
    // The largest size the result can need. compress2 then puts the actual length in size, and the
    // string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  6) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const documents::Bytes& jpeg) {
    auto picture = media::decode_picture(jpeg);
    // Bytes that do not decode give 0 by 0, so a test can compare sizes without handling an error.
    if (!picture) return {0, 0};
    return {picture->width, picture->height};
}

}  // namespace lumova::extract::testing
