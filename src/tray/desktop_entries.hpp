#pragma once
// The applications-menu entry, its icon and the hidden entry, rewritten at every start.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::tray {

inline constexpr std::string_view menu_entry_file = "io.lumova.desktop.desktop";
inline constexpr std::string_view hidden_entry_file = "lumova.desktop";

// The Exec value for a program path: read as UTF-8 (invalid bytes replaced), `"`, `$`, `\` and
// `` ` `` preceded by a backslash, `%` doubled, the whole between double quotes; then written as
// a desktop-entry string (each backslash doubled) so that the launcher sees the quoted form.
// A path holding "%" is run through sh (`shell::exec_through_sh`). None when the path holds a
// control character, which no entry line can carry.
std::optional<std::string> menu_exec_value(std::string_view program_path);

// The nine lines of the menu entry, each ended by a line feed.
std::string menu_entry_text(std::string_view exec_value);
// The hidden entry: exactly 57 bytes.
std::string hidden_entry_text();

// Creates or replaces `path` with the hidden entry.
std::expected<void, std::string> write_hidden_desktop_entry(const std::filesystem::path& path);

// The built-in 128 x 128 RGBA menu icon, as PNG bytes.
std::string_view menu_icon_png();

// The icon, then the menu entry, then the hidden entry under `data_home`, stopping at the first
// failure (its text).
std::expected<void, std::string> write_menu_entries(const std::filesystem::path& data_home,
                                                    std::string_view exec_value);

// The start-up step: the program is $APPIMAGE when set, else this executable; failures are
// logged as "Entrée du menu des applications impossible à écrire : {error}".
void install_menu_entries();

}  // namespace lumova::tray
