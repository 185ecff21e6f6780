#pragma once
// PDFs: the text layer when it holds enough words, otherwise one picture per scanned page.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::extract {

// The text layer of the whole document, or nothing when it holds fewer than 5 words or can't be
// extracted (the caller then examines the PDF as a scan).
std::optional<std::string> extract_pdf_text(std::span<const std::uint8_t> bytes);

// Silences the PDF reader's messages on damaged files (once per process); they are counted per
// thread instead, so a caller can tell that the reader met damage while it worked.
void quiet_pdf_reader();
std::uint64_t pdf_reader_complaints();

inline constexpr std::size_t max_scanned_pages = 30;
inline constexpr std::uint32_t scanned_page_side = 1800;
inline constexpr int scanned_page_quality = 85;

// One JPEG per page that gave a picture (the largest image of each of the first 30 pages), never
// empty; or the failure to show ("illisible", "protégé", "pages scannées").
std::expected<std::vector<documents::Bytes>, documents::ReadFailure> extract_pdf_scanned_images(
    const std::string& path);

}  // namespace lumova::extract
