/*
 * Registers the program in the desktop's applications menu for the current user.
 * install_menu_entries picks the data folder and the program path, menu_exec_value turns that path
 * into an escaped Exec value, and write_menu_entries puts the files on disk. Errors travel upward
 * as text and end in the log, so a failure here does not stop the caller.
 */
#include "tray/desktop_entries.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "log/log.hpp"
#include "shell/autostart.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace lumova::tray {

namespace {

namespace fs = std::filesystem;

#include "menu_icon.inc"

// Gives back the error text, or nothing on success; a folder that already exists counts as
// success.
std::optional<std::string> create_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fmt::format("{} : {}", dir.string(), ec.message());
    return std::nullopt;
}

}  // namespace

// Escapes in two layers, because the launcher first undoes the string escaping of the entry file
// and then the quoting of Exec. For /opt/a$b the first loop gives "/opt/a\$b" and the second
// "/opt/a\\$b", each with its double quotes.
std::optional<std::string> menu_exec_value(std::string_view program_path) {
    const std::string path = util::decode_utf8_lossy(program_path);
    std::string quoted = "\"";
    for (char c : path) {
        // Without the cast, where char is signed, the bytes of an accented letter would be
        // negative and fail the control-character test.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return std::nullopt;
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Inserted before the second loop, so that any backslash in the prefix is doubled along with
    // the rest.
    if (path.find('%') != std::string::npos) quoted.insert(0, shell::exec_through_sh);
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// exec_value goes in as it is, so it must already come from menu_exec_value. Icon is a bare name
// without folder or extension, which the icon theme resolves to the PNG that write_menu_entries
// stores under the same identifier.
std::string menu_entry_text(std::string_view exec_value) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName=lumova\n"
        "Comment=Écrire, corriger et dicter avec une IA locale\nExec={}\nIcon={}\n"
        "StartupWMClass=lumova-desktop\nTerminal=false\nCategories=Utility;\n",
        exec_value, util::app_identifier);
}

// Under the desktop-entry standard, Hidden=true makes an entry count as deleted, and one in the
// user's data folder takes precedence over a system entry of the same file name.
std::string hidden_entry_text() {
    return "[Desktop Entry]\nType=Application\nName=lumova\nHidden=true\n";
}

std::expected<void, std::string> write_hidden_desktop_entry(const fs::path& path) {
    if (auto failed = util::write_file_atomic(path, hidden_entry_text(), false))
        return std::unexpected(*failed);
    return {};
}

// The length is passed explicitly because PNG data holds zero bytes; sizeof needs the array itself
// here, not a pointer to it.
std::string_view menu_icon_png() {
    return {reinterpret_cast<const char*>(menu_icon_bytes), sizeof menu_icon_bytes};
}

std::expected<void, std::string> write_menu_entries(const fs::path& data_home,
                                                    std::string_view exec_value) {
    const fs::path icons = data_home / "icons" / "hicolor" / "128x128" / "apps";
    // The icon comes before the entry that names it, so a failure here leaves no new entry
    // pointing at a missing picture. Files already written stay in place when a later step fails.
    if (auto failed = create_folder(icons)) return std::unexpected(*failed);
    const fs::path icon = icons / (std::string(util::app_identifier) + ".png");
    if (auto failed = util::write_file_atomic(icon, menu_icon_png(), false))
        return std::unexpected(*failed);
    const fs::path apps = data_home / "applications";
    if (auto failed = create_folder(apps)) return std::unexpected(*failed);
    if (auto failed =
            util::write_file_atomic(apps / menu_entry_file, menu_entry_text(exec_value), false))
        return std::unexpected(*failed);
    return write_hidden_desktop_entry(apps / hidden_entry_file);
}

void install_menu_entries() {
    const fs::path data_home = util::xdg_data_home();
    // The XDG rules make a relative data folder invalid, and writing there would depend on the
    // current directory.
    if (data_home.empty() || !data_home.is_absolute()) return;
    // Inside an AppImage the executable runs from a temporary mount that disappears at exit, so
    // the entry must name the image file. A variable set but empty gives an empty path and ends
    // the step below.
    const char* appimage = std::getenv("APPIMAGE");
    const fs::path program = appimage != nullptr ? fs::path(appimage) : util::launcher_path();
    if (program.empty()) return;
    auto exec = menu_exec_value(program.string());
    if (!exec) {
        log::log_line(
            "Entrée du menu des applications impossible à écrire : le chemin du programme "
            "contient un caractère de contrôle");
        return;
    }
    if (auto written = write_menu_entries(data_home, *exec); !written) {
        log::log_line(fmt::format("Entrée du menu des applications impossible à écrire : {}",
                                  written.error()));
    }
}

}  // namespace lumova::tray
