#pragma once
// The clipboard fingerprint (SipHash-1-3, zero keys) and the watcher's timing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace lumova::os {

// Text: its bytes and one 0xFF byte.
std::uint64_t fingerprint_text(std::string_view text);
// Pixels in hand: width and height (4 bytes little-endian each), then the RGBA bytes at 0, 97,
// 194, … below the data's length, at most 4096 of them. The clipboard's own picture is taken by
// its encoded bytes instead (fingerprint_png), so that nothing is decoded for a fingerprint.
std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height, std::string_view rgba);
// The same over pixels not stored as RGBA: `rgba_byte(i)` is byte i of their RGBA form, of
// `rgba_size` bytes.
std::uint64_t fingerprint_image(std::uint32_t width, std::uint32_t height, std::uint64_t rgba_size,
                                const std::function<char(std::uint64_t)>& rgba_byte);

inline constexpr std::chrono::milliseconds watcher_period{500};
inline constexpr std::chrono::seconds picture_cache_life{3};
// How often the watcher reads again an owner that keeps setting the selection anew.
inline constexpr std::chrono::seconds owner_reread_pace{4};

// Forgets the cached picture fingerprint (tests).
void reset_picture_cache();

}  // namespace lumova::os
