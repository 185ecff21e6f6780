/*
 * Picks the UI language from the stored setting and puts it in force, one caller at a time.
 */
#include "commands/ui_language.hpp"

#include <mutex>

#include "i18n/language.hpp"
#include "settings/settings.hpp"

namespace lumova::commands {
namespace {

std::mutex& language_lock() {
    static std::mutex m;
    return m;
}

std::function<void()>& seam() {
    static std::function<void()> s;
    return s;
}

}  // namespace

void set_ui_language_seam(std::function<void()> s) {
    std::lock_guard lock(language_lock());
    seam() = std::move(s);
}

std::string_view apply_ui_language() {
    std::lock_guard lock(language_lock());
    const settings::Settings s = settings::load_settings();
    std::optional<std::string_view> stored;
    if (s.language) stored = *s.language;
    const std::string_view code = i18n::choose_ui_language(stored);
    // Runs with the lock held and before the change takes effect; a seam calling back into this
    // function would lock the mutex twice.
    if (seam()) seam()();
    i18n::set_ui_language(code);
    return code;
}

}  // namespace lumova::commands
