#pragma once
// The speed rounds run after a start while fewer than 5 samples exist: only on an idle machine,
// never while the user works with the local model.
#include <chrono>
#include <cstdint>
#include <functional>

namespace lumova::llm {

class Engine;

// Waits before round r (0-based): 20 s, then 30 s for the next nineteen, then 2 minutes.
std::chrono::milliseconds background_round_delay(std::uint64_t round);
inline constexpr std::chrono::milliseconds foreground_wait_step{100};
inline constexpr std::chrono::seconds first_round_delay{20};
inline constexpr std::chrono::seconds early_round_delay{30};
inline constexpr std::chrono::seconds late_round_delay{120};
inline constexpr std::uint64_t slow_rounds_from = 20;

struct BackgroundMeasureOptions {
    std::function<std::chrono::milliseconds(std::uint64_t round)> delay = background_round_delay;
    std::function<bool()> cpu_idle;  // empty: cpu_is_idle
    std::function<void()> on_stop;   // after the flag is cleared (tests)
};

// Starts the task (a chain of timers; each round on the blocking pool). The caller has set
// `background_measure_running`; the task clears it when it stops, at the latest at the round
// after the engine is gone.
void measure_speed_in_background(Engine& engine, BackgroundMeasureOptions options = {});

}  // namespace lumova::llm
