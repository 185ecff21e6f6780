#pragma once
// A PDF read with a bound on its work. The reader offers no way to stop within a page, and a small
// file can hold a page that takes it minutes (stacked text runs, floods of operators), so the
// reading (the text layer, else the scanned pages) runs in a child of this program whose processor
// time the kernel bounds; past the bound the child is gone and the file counts as unreadable.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::extract {

struct PdfWorkBound {
    // Processor time: `base`, plus `per_page` for each page, never more than `most`.
    std::chrono::seconds base{10};
    std::chrono::milliseconds per_page{20};
    std::chrono::seconds most{120};
    // Time on the clock, for a child that gets little of the processor.
    std::chrono::seconds wall{300};
    // Growth of the child's address space: the document twice, its objects, one decoded page
    // picture within its own bound and the page JPEGs.
    std::uint64_t memory = 1ull << 30;
};
void set_pdf_work_bound(const PdfWorkBound& bound);  // tests
PdfWorkBound pdf_work_bound();

// The text layer (as extract_pdf_text gives it), or the scanned pages.
using PdfContent = std::variant<std::string, std::vector<documents::Bytes>>;

// What extract_pdf_text, then extract_pdf_scanned_images on `path`, give for the file's `bytes`:
// the content, or the scan's failure, or the failure of a document past the bound on its work or
// its memory. The error is empty when the child could not run or ended without an answer.
std::expected<PdfContent, std::optional<documents::ReadFailure>> read_pdf_bounded(
    const std::string& path, std::string_view bytes);

}  // namespace lumova::extract
