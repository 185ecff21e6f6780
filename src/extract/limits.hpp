#pragma once
// Bounds on what one document may cost to read. A file over any of them reads as unreadable.
#include <cstdint>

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

}  // namespace lumova::extract
