/*
 * Keeps the process-wide UI language and turns settings and locale names into one of the supported
 * codes. A stored setting or an environment value is cut to two letters by normalize_language_code
 * and matched by constant_code, which hands back the table's own view. Storing only such views
 * lets readers keep a code after the lock is released.
 */
#include "i18n/language.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "util/text.hpp"

namespace lumova::i18n {

namespace {

// A string_view is a pointer and a length; without the lock a reader could see one of them change
// without the other.
std::shared_mutex ui_language_lock;
std::string_view ui_language_code = supported_codes[0];

// Returns the table's entry and not the argument, whose bytes may be gone soon after the call.
std::optional<std::string_view> constant_code(std::string_view code) {
    for (auto c : supported_codes)
        if (c == code) return c;
    return std::nullopt;
}

// The French name of each language, in the order of supported_codes.
constexpr std::array<std::string_view, supported_codes.size()> french_names = {
    "français", "anglais",     "allemand",  "espagnol",
    "italien",  "néerlandais", "portugais", "polonais"};
static_assert(std::ranges::none_of(french_names, &std::string_view::empty),
              "a French name for every language");

// Independent of the C locale; bytes of multi-byte characters pass unchanged.
char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view ui_language() {
    std::shared_lock lock(ui_language_lock);
    return ui_language_code;
}

bool set_ui_language(std::string_view code) {
    auto constant = constant_code(code);
    if (!constant) return false;
    std::unique_lock lock(ui_language_lock);
    ui_language_code = *constant;
    return true;
}

std::optional<std::string_view> normalize_language_code(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    // Two bytes that end inside a multi-byte character are no code.
    if (text.size() > 2 && (static_cast<unsigned char>(text[2]) & 0xC0) == 0x80)
        return std::nullopt;
    // This buffer ends with the function, which is fine only because constant_code returns a view
    // of its own constant.
    const char two[2] = {ascii_lower_char(text[0]), ascii_lower_char(text[1])};
    return constant_code(std::string_view(two, 2));
}

std::string_view detect_system_language() {
    auto env = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    std::string_view language = env("LANGUAGE");
    if (!language.empty()) {
        std::size_t start = 0;
        // "nb:de" gives "de": "nb" is no supported code, so the search goes on at byte 3. A
        // trailing colon leaves an empty last entry, which names nothing.
        while (true) {
            auto colon = language.find(':', start);
            auto entry = language.substr(
                start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            if (auto code = normalize_language_code(entry)) return *code;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    // A variable that is unset or holds something like "C" does not stop the search; the next one
    // is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto code = normalize_language_code(env(name))) return *code;
    return "en";
}

// A setting that names no supported code is treated like a missing one.
std::string_view choose_ui_language(std::optional<std::string_view> setting) {
    if (setting)
        if (auto code = normalize_language_code(*setting)) return *code;
    return detect_system_language();
}

std::string_view get_language_name(std::string_view code) {
    for (std::size_t i = 0; i < supported_codes.size(); ++i)
        if (supported_codes[i] == code) return french_names[i];
    return french_names[0];
}

// With the UI in English, "Anglais" gives false and "Français" gives true.
bool differs_from_ui_language(std::string_view label) {
    return util::to_lower(label) != get_language_name(ui_language());
}

}  // namespace lumova::i18n
