#pragma once
// The one door through which files enter: paths to captured files, chosen by extension.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::inputs {

using documents::CapturedFile;
using documents::ReadFailure;

inline constexpr std::uint64_t max_document_bytes = 52'428'800;    // 50 MiB
inline constexpr std::uint64_t max_recording_bytes = 524'288'000;  // 500 MiB
inline constexpr std::size_t max_files_per_read = 20;

// The part of the name after its last dot, lower-cased; empty for none, a leading-only dot,
// "..", or a non-UTF-8 extension.
std::string file_extension(std::string_view name);
bool is_recording_extension(std::string_view extension);

// The extensions read as documents by their own table, in table order, then the pictures and
// recordings: the open dialog's filter.
const std::vector<std::string_view>& readable_extensions();

ReadFailure document_read_failure();
ReadFailure image_read_failure();

// What reading a whole file gives: its bytes, a failure to show, or "not a regular file" (a path
// swapped for a pipe or a folder since it was looked up: left out without a trace).
struct NotRegular {};
using WholeFile = std::expected<std::string, std::variant<ReadFailure, NotRegular>>;
// Opened without blocking, checked on the opened descriptor, read up to `limit` + 1 bytes (a file
// grown past the limit gives the size failure).
WholeFile read_whole_file(const std::string& path, std::uint64_t limit = max_document_bytes);

// One captured file per existing regular file among the first 20, in path order; never fails.
std::vector<CapturedFile> read_file_content(const std::vector<std::string>& paths);

namespace testing {
// Called with each path after it was looked up and before it is read.
void set_after_lookup(std::function<void(const std::string&)> hook);
}  // namespace testing

}  // namespace lumova::inputs
