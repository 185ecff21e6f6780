#pragma once
// The screen probe: a short-lived child that reports the geometry of the monitor its invisible
// one-pixel window lands on, once its parent writes a go line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace lumova::lib {

struct ProbeRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ProbeRect&) const = default;
};

inline constexpr std::chrono::milliseconds probe_limit{800};
inline constexpr std::chrono::nanoseconds probe_settle{150'000'000};
inline constexpr std::chrono::milliseconds probe_step{3};

// The answer rule at one check: `current` is the monitor of the mapped window (nullopt while the
// window has no GDK window, is not mapped or has no monitor), `since_map` the time since its
// latest map. Answers when there was no initial monitor, when the window's monitor differs from
// it, or once more than 150 ms have passed since the map.
std::optional<ProbeRect> probe_answer(const std::optional<ProbeRect>& initial,
                                      const std::optional<ProbeRect>& current,
                                      std::optional<std::chrono::nanoseconds> since_map);

// "x y width height\n".
std::string probe_line(const ProbeRect& r);

// Runs the probe on this process's standard input and output. Never builds the shell.
void run_probe(int argc, char** argv);

}  // namespace lumova::lib
