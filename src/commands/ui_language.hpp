#pragma once
// Works out and sets the UI language from the stored setting, under one lock, for every caller
// (`app_language`, `set_language`, the set-up step). A caller that loaded the old setting can
// never set its language after one that loaded the new one.
#include <functional>
#include <string_view>

namespace lumova::commands {

// Loads the settings, chooses the code (the stored one when it names a language, else the
// system's) and sets it; gives the code now in force.
std::string_view apply_ui_language();

// Tests: called between the load and the set, under the lock.
void set_ui_language_seam(std::function<void()> seam);

}  // namespace lumova::commands
