/*
 * Sets glibc's mmap and trim thresholds through mallopt, trying the second even when the first is
 * refused.
 */
#include "util/allocator.hpp"

#include <malloc.h>

namespace lumova::util {

bool tune_allocator() {
    bool mmap_ok = mallopt(M_MMAP_THRESHOLD, allocator_mmap_threshold) == 1;
    bool trim_ok = mallopt(M_TRIM_THRESHOLD, allocator_trim_threshold) == 1;
    return mmap_ok && trim_ok;
}

}  // namespace lumova::util
