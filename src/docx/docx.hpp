#pragma once
// Results written beside their source files: names, the output format, and the writer of a
// small Word document (or of the plain text) that never replaces an existing file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::docx {

// The stem of the file's path (its name without the text after the last dot; a hidden file's
// name whole); the display name when the path has no final name.
std::string source_stem(const documents::CapturedFile& file);
std::string path_stem(std::string_view path);
// "md", "txt", "log" or "docx" by the source's extension.
std::string output_extension(std::string_view source_path);
// The name with the characters a file name may not hold replaced by "-".
std::string safe_file_name(std::string_view name);
// "{name}.{ext}" in the folder, or "{name} ({n}).{ext}" from `first_number` on (2 when the plain
// name is taken), the first that no file system entry holds (a dangling link counts as taken).
// A name too long for a file name of 255 bytes is shortened at a character boundary before its
// last `suffix_bytes` bytes (the suffix after the source's stem, kept whole), so that the number
// and the extension still fit.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view extension, unsigned first_number = 0,
                                         unsigned* number = nullptr, std::size_t suffix_bytes = 0);

struct WriteError {
    bool exists = false;  // the name was taken meanwhile: another number may be tried
    std::string text;     // "Impossible d'écrire le fichier : …", translated
};
// The text as a DOCX package for a ".docx" path, else as it is; never replaces a file.
std::expected<void, WriteError> write_docx(const std::filesystem::path& path,
                                           std::string_view text);
// The command's error reply: the text itself.
inline std::string save_error_text(std::string error) { return error; }

// Building blocks of the document part.
std::string docx_run(std::string_view text, bool bold, std::optional<unsigned> size);
std::string docx_runs(std::string_view text, bool bold, bool heading);
std::vector<std::vector<std::string>> pipe_table_rows(const std::vector<std::string_view>& lines);
std::string docx_body(std::string_view text);
std::string document_xml(std::string_view text);
extern const std::string_view content_types_xml;
extern const std::string_view package_rels_xml;
// The package bytes (three deflated entries).
std::expected<std::string, std::string> docx_package(std::string_view text);

}  // namespace lumova::docx
