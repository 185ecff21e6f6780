#pragma once
// The correction summon: repeat test, capture, inputs, bar and `lumova-summon`; and the seams
// tests use to drive its clock and its capture.
#include <chrono>
#include <functional>
#include <optional>

#include "documents/captured_file.hpp"
#include "media/picture.hpp"
#include "os/selection.hpp"
#include "shell/app.hpp"

namespace lumova::os {

struct SummonSeams {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<std::optional<SelectionCapture>(shell::App&)> capture;
    std::function<std::optional<std::string>(shell::App&)> clipboard_text;
    std::function<std::optional<shell::ClipboardImage>(shell::App&)> clipboard_image;
};
// Unset members use the monotonic clock, capture_selection and the clipboard (its picture through
// read_clipboard_picture, decoded straight to the model's size).
void set_summon_seams(SummonSeams seams);

// What a summon carries once its capture was looked at.
struct SummonInputs {
    std::optional<std::string> text, html;
    std::size_t files = 0;  // captured files handed to the inputs
    bool from_clipboard = false;
};
// A copied picture as the one input of a summon: its RGBA pixels (at least width x height x 4
// bytes, a product that overflows refused) as the model's JPEG, named "Image copiée" in the UI
// language. None when it cannot be used.
std::optional<documents::CapturedFile> copied_picture_input(const shell::ClipboardImage& image);
// The same from a decoded picture (the clipboard's own, read by read_clipboard_picture).
std::optional<documents::CapturedFile> copied_picture_input(const media::Picture& picture);
// The first placeholder of the summon's log line.
std::string summon_log_subject(const SummonInputs& inputs);

namespace testing {
void reset_last_summon();
}

}  // namespace lumova::os
