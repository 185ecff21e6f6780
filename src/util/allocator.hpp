#pragma once
// Allocator settings for the whole process. Call first, before any thread starts.

namespace lumova::util {

// Blocks up to this size come from the heap rather than their own mapping, and the heap keeps
// this much free memory before giving it back: the language identifier's per-call scratch then
// stays mapped instead of being mapped and unmapped at every call.
inline constexpr int allocator_mmap_threshold = 512 * 1024;
inline constexpr int allocator_trim_threshold = 2 * 1024 * 1024;

// Applies both thresholds; false when the C library refused one.
bool tune_allocator();

}  // namespace lumova::util
