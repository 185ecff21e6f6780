/*
 * Derives a result's name and extension from its source path, looks for a free path in a folder,
 * and writes the text there as a DOCX package or as it is. The naming functions work on strings
 * alone; unique_output_path also asks the file system which names are held. Finding a name and
 * writing to it are separate steps, so another program can take the name in between: write_docx
 * reports that case through WriteError::exists. The package is built wholly in memory before any
 * path is touched, so a failure while building leaves nothing on disk.
 */
#include "docx/docx.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>

#include "util/new_file.hpp"
#include "util/text.hpp"

#ifdef LUMOVA_HAVE_I18N
#include "i18n/translate.hpp"
#endif

namespace lumova::docx {
namespace {

std::string write_error(std::string_view error) {
#ifdef LUMOVA_HAVE_I18N
    return i18n::translate_with_args("Impossible d'écrire le fichier : {error}",
                                     {{"error", std::string(error)}});
#else
    return "Impossible d'écrire le fichier : " + std::string(error);
#endif
}

// A path that ends in a slash gives an empty name, which path_stem turns into an empty stem and
// source_stem into the display name.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// lstat looks at a link itself and not at its target, so a dangling link is found. A call that
// fails for another reason also reads as free; the write then decides.
bool taken(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::string zip_error_text(zip_error_t* e) {
    const char* s = zip_error_strerror(e);
    return s ? s : "zip";
}

}  // namespace

std::string path_stem(std::string_view path) {
    const auto name = last_component(path);
    if (name.empty() || name == "." || name == "..") return {};
    // Only the last dot counts: "rapport.v2.pdf" gives "rapport.v2", while ".profile" has its dot
    // at 0 and stays whole.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return util::decode_utf8_lossy(name);
    return util::decode_utf8_lossy(name.substr(0, dot));
}

std::string source_stem(const documents::CapturedFile& file) {
    auto stem = path_stem(file.path);
    return stem.empty() ? file.name : stem;
}

std::string output_extension(std::string_view source_path) {
    const auto name = last_component(source_path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "docx";
    const auto ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) return "docx";
    const auto lower = util::to_lower(ext);
    if (lower == "md" || lower == "markdown") return "md";
    // The lower-cased form is returned, so "NOTES.LOG" gives "log".
    if (lower == "txt" || lower == "log") return lower;
    return "docx";
}

std::string safe_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // Replacing byte by byte cannot split a character: the bytes of a multi-byte UTF-8 character
    // are all 0x80 or above and pass unchanged. "a/b: c" becomes "a-b- c", of the same length.
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7F ||
                         std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
        out.push_back(bad ? '-' : c);
    }
    return out;
}

namespace {

// The longest file name the common Linux file systems take, in bytes.
constexpr std::size_t max_name_bytes = 255;

// The name with `extra` bytes after it within the longest file name: the part before the last
// `tail` bytes (the stem) is cut at a character boundary, the tail (the suffix) kept whole unless
// it alone is too long.
std::string fitted_name(std::string_view name, std::size_t tail, std::size_t extra) {
    if (name.size() + extra <= max_name_bytes) return std::string(name);
    // The sizes are unsigned, so an `extra` above the limit must give 0 here and not wrap round.
    const std::size_t room = max_name_bytes > extra ? max_name_bytes - extra : 0;
    tail = std::min(tail, name.size());
    // With a name of 300 bytes, a tail of 10 and an extra of 5, the room is 250: the stem keeps at
    // most 240 bytes, the tail its 10, and the full name ends at 255 or just below.
    if (tail < room) {
        const std::string_view stem = name.substr(0, name.size() - tail);
        return std::string(stem.substr(0, util::floor_char_boundary(stem, room - tail))) +
               std::string(name.substr(name.size() - tail));
    }
    return std::string(name.substr(0, util::floor_char_boundary(name, room)));
}

}  // namespace

std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view extension, unsigned first_number,
                                         unsigned* number, std::size_t suffix_bytes) {
    const std::string safe = safe_file_name(name);
    const std::string ext(extension);
    // Below 2 the plain name is tried first and reported as number 1, which is why the numbered
    // names begin at 2.
    if (first_number < 2) {
        auto candidate = folder / (fitted_name(safe, suffix_bytes, 1 + ext.size()) + "." + ext);
        if (!taken(candidate)) {
            if (number) *number = 1;
            return candidate;
        }
        first_number = 2;
    }
    // The name is fitted again for each number because the suffix grows: " (9).docx" takes 9
    // bytes, " (10).docx" takes 10.
    for (unsigned n = first_number;; ++n) {
        const std::string numbered = " (" + std::to_string(n) + ")." + ext;
        auto candidate = folder / (fitted_name(safe, suffix_bytes, numbered.size()) + numbered);
        if (!taken(candidate)) {
            if (number) *number = n;
            return candidate;
        }
    }
}

std::expected<std::string, std::string> docx_package(std::string_view text) {
    const std::string document = document_xml(text);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!mem) {
        auto t = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(t);
    }
    // The opened archive takes over one reference and gives it back in zip_close or zip_discard;
    // this second one keeps the buffer readable after the close.
    zip_source_keep(mem);
    zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &error);
    if (!za) {
        auto t = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(mem);
        return std::unexpected(t);
    }
    const std::pair<const char*, std::string_view> entries[] = {
        {"[Content_Types].xml", content_types_xml},
        {"_rels/.rels", package_rels_xml},
        {"word/document.xml", document}};
    for (const auto& [name, data] : entries) {
        // With 0 as the last argument libzip neither copies nor frees the data. It reads it in
        // zip_close, so `document` has to live until then.
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t index = s ? zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes the source over only when it succeeds; after a failure it still
            // has to be freed here.
            if (s) zip_source_free(s);
            // The message belongs to the archive, so it is copied before zip_discard destroys
            // both.
            std::string t = zip_strerror(za);
            zip_discard(za);
            zip_source_free(mem);
            return std::unexpected(t);
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // The entries are compressed and written here. A failed close leaves the archive open, hence
    // the discard.
    if (zip_close(za) != 0) {
        std::string t = zip_strerror(za);
        zip_discard(za);
        zip_source_free(mem);
        return std::unexpected(t);
    }
    std::string out;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(mem, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(mem) == 0) {
        out.resize(static_cast<std::size_t>(st.size));
        const zip_int64_t n = zip_source_read(mem, out.data(), st.size);
        zip_source_close(mem);
        // A short read empties the result, so that it ends in the same error as a failed stat or
        // open; a real package is never empty.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) out.clear();
    }
    zip_source_free(mem);
    if (out.empty()) return std::unexpected(std::string("zip"));
    return out;
}

std::expected<void, WriteError> write_docx(const std::filesystem::path& path,
                                           std::string_view text) {
    std::string bytes;
    // The comparison is exact, and output_extension gives "docx" in lower case.
    if (path.extension() == ".docx") {
        auto package = docx_package(text);
        // `exists` stays false: another number would not help when the package itself cannot be
        // built.
        if (!package) return std::unexpected(WriteError{false, write_error(package.error())});
        bytes = std::move(*package);
    } else {
        bytes = std::string(text);
    }
    auto written = util::write_new_file(path, bytes);
    if (!written)
        return std::unexpected(
            WriteError{written.error().code == EEXIST, write_error(written.error().text)});
    return {};
}

}  // namespace lumova::docx
