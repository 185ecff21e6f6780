#pragma once
// What the assistant commands need of parts that land elsewhere, by role: the captured files,
// the site reading. Built once by the wiring and managed on the app; unset entries behave as
// "nothing there".
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace lumova::commands {

struct AssistantHooks {
    // Files: the joined texts of the captured files, none when nothing is captured or nothing
    // in them has text.
    std::function<std::optional<std::string>()> entry_texts;
    // Site reading: whether one runs, why the last one failed, and a reading started now (or the
    // sheet cleared when the profile lists no site).
    std::function<bool()> site_reading;
    std::function<std::optional<std::string>()> site_reading_error;
    std::function<void(shell::App&)> refresh_site_context;
};

// The hooks managed on `app`; all unset when none are.
AssistantHooks assistant_hooks_of(const shell::App& app);

}  // namespace lumova::commands
