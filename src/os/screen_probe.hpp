#pragma once
// The parent side of the screen probe: under Wayland a short-lived copy of the program reports
// the monitor its invisible window lands on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/process.hpp"

namespace lumova::os {

struct ScreenRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The probe child, started on the native Wayland backend with `--probe-screen`; none outside a
// Wayland session or when it cannot be started.
std::optional<util::Child> probe_display_backend(
    const std::filesystem::path& executable = "/proc/self/exe");

// Releases the child, waits at most 1 s for it to exit, reads its answer into screen_probe_rect
// (none on any failure) and always ends it.
void read_screen_probe(util::Child child);

// The latest probe's rectangle.
std::optional<ScreenRect> screen_probe_rect();

// Exactly four decimal 32-bit integers (an optional sign) among the white-space-separated
// tokens; other tokens are skipped.
std::optional<ScreenRect> parse_probe_output(std::string_view text);

}  // namespace lumova::os
