#pragma once
// The correction summon: repeat test, capture, inputs, bar and `lumova-summon`; and the seams
// tests use to drive its clock and its capture.
#include <chrono>
#include <functional>
#include <optional>

#include "os/selection.hpp"
#include "shell/app.hpp"

namespace lumova::os {

struct SummonSeams {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::optional<SelectionCapture>(shell::App&)> capture;
};
// Unset members use the monotonic clock and capture_selection.
void set_summon_seams(SummonSeams seams);

// What a summon carries once its capture was looked at.
struct SummonInputs {
    std::optional<std::string> text, html;
    std::size_t files = 0;  // captured files handed to the inputs
    bool from_clipboard = false;
};
// The first placeholder of the summon's log line.
std::string summon_log_subject(const SummonInputs& inputs);

namespace testing {
void reset_last_summon();
}

}  // namespace lumova::os
