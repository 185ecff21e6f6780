#pragma once
// Bounds on what one document may cost to read. A file over any of them reads as unreadable.
#include <cstdint>
#include <string_view>

namespace lumova::extract {

struct ReadLimits {
    // Bytes actually inflated from one zip entry, and from all entries read for one file. Counted
    // while inflating: the sizes an archive states are not trusted.
    std::uint64_t zip_entry_bytes = 200ull << 20;
    std::uint64_t zip_total_bytes = 200ull << 20;
    // Text one reader may produce (a workbook can pad a tiny cell with thousands of tabs, or
    // repeat one long shared string in every cell).
    std::uint64_t text_bytes = 64ull << 20;
};

// The reasons a reader gives when it stops at one of these bounds: the caller tells such a file
// (whole, only too big) apart from a damaged one.
inline constexpr std::string_view over_text_reason = "text over the limit";
inline constexpr std::string_view over_inflation_reason = "inflated size over the limit";

}  // namespace lumova::extract
