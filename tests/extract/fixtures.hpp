#pragma once
// Files made at test time: zip archives (with libzip, or by hand for hostile ones) and PDFs
// written with qpdf.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::extract::testing {

// A fresh directory removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (root_ / name).string(); }

private:
    std::filesystem::path root_;
};

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// A deflated zip written by libzip.
void write_zip(const std::string& path, const ZipEntries& entries);

// A zip of one deflated entry holding `mebibytes` MiB of zero bytes, whose headers state
// `stated_size` as its uncompressed size (the truth, or less).
void write_zero_bomb_zip(const std::string& path, const std::string& name, unsigned mebibytes,
                         std::uint64_t stated_size);

// `mebibytes` MiB of zero bytes as a deflate stream, raw or in the zlib wrapper (whose checksum
// is left wrong: readers that stop early never see it).
std::string zero_deflate(unsigned mebibytes, bool zlib_wrapper);

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);

// Minimal office documents around the given body markup.
std::string docx_document_xml(const std::string& body);

// PDF pages: text drawn in a standard font, and image XObjects with the given dictionary
// entries and stored bytes.
struct PdfImage {
    long long width = 0;
    long long height = 0;
    std::string colour_space = "DeviceRGB";  // empty: no /ColorSpace; "[...]": that array
    int bits = 8;                            // 0: no /BitsPerComponent
    std::vector<std::string> filters;        // e.g. {"FlateDecode"}
    std::string data;                        // the stream's stored bytes
    // When not empty, the dictionary of an embedded colour profile ("<< /N 3 >>") standing for
    // the device space: the colour space's own, or a palette's base.
    std::string profile;
};

struct PdfPage {
    std::vector<std::string> lines;  // one text line each
    std::vector<PdfImage> images;    // listed /Im1, /Im2, ... in this order
};

struct PdfOptions {
    bool encrypt = false;
    std::string user_password;
    std::string owner_password = "proprietaire";
};

void write_pdf(const std::string& path, const std::vector<PdfPage>& pages,
               const PdfOptions& options = {});

// Image stream data.
std::string jpeg_bytes(std::uint32_t width, std::uint32_t height);
std::string flate(std::string_view bytes);
std::string gradient_samples(std::uint32_t width, std::uint32_t height, unsigned channels);

// Size of a JPEG read back.
std::pair<std::uint32_t, std::uint32_t> jpeg_size(const documents::Bytes& jpeg);

}  // namespace lumova::extract::testing
