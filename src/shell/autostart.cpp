/*
 * Turns start at log-in on or off by writing or deleting one desktop-entry file, and reads that
 * file back to tell the current state. The entry built first holds the path and command that the
 * other calls work from. The file is the sole record: no state is cached here, so an edit by
 * another program shows at the next query. Failures come back as message strings.
 */
#include "shell/autostart.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cstdlib>
#include <system_error>

#include "shell/json_store.hpp"
#include "util/paths.hpp"

namespace lumova::shell {

namespace fs = std::filesystem;

AutostartEntry autostart_entry(const std::string& identifier, const std::string& name,
                               std::vector<std::string> args) {
    AutostartEntry e;
    e.file = util::xdg_config_home() / "autostart" / (identifier + ".desktop");
    const char* appimage = std::getenv("APPIMAGE");
    // An AppImage runs from a temporary mount, so the image's own path is the one still valid at
    // next log-in. A variable that is set but empty counts as unset.
    e.executable = appimage && *appimage ? fs::path(appimage) : util::launcher_path();
    e.args = std::move(args);
    e.name = name;
    return e;
}

std::string quote_exec_argument(const std::string& arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument needs quotes too, or it would vanish from the line.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    if (quote) {
        out += '"';
    }
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        if (c == '%') {
            out += '%';  // field codes start with %
        }
        out += c;
    }
    if (quote) {
        out += '"';
    }
    return out;
}

std::string autostart_entry_text(const AutostartEntry& entry) {
    const std::string program = entry.executable.string();
    std::string exec =
        program.find('%') == std::string::npos ? std::string() : std::string(exec_through_sh);
    exec += quote_exec_argument(program);
    for (const auto& a : entry.args) {
        exec += ' ';
        exec += quote_exec_argument(a);
    }
    // The value itself is a desktop-entry string: backslashes are written twice.
    std::string escaped;
    // Runs last, over the sh prefix and the quoting backslashes alike. The argument a$b is first
    // quoted as "a\$b", then stored as "a\\$b".
    for (char c : exec) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        entry.name, escaped);
}

std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry) {
    std::error_code ec;
    if (!fs::exists(entry.file, ec)) {
        // A missing file leaves ec clear and means off; ec is set only when the status can't be
        // determined.
        if (ec) {
            return std::unexpected(ec.message());
        }
        return false;
    }
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, entry.file.c_str(), G_KEY_FILE_NONE, &error)) {
        std::string message = error->message;
        g_error_free(error);
        g_key_file_free(file);
        return std::unexpected(message);
    }
    auto flag = [&](const char* key, bool fallback) {
        GError* e = nullptr;
        gboolean v = g_key_file_get_boolean(file, "Desktop Entry", key, &e);
        if (e) {
            g_error_free(e);
            // A missing key and an unreadable value both land here, so an entry with neither key
            // counts as on.
            return fallback;
        }
        return v != FALSE;
    };
    bool on = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
    g_key_file_free(file);
    return on;
}

std::expected<void, std::string> autostart_enable(const AutostartEntry& entry) {
    return write_file_atomically(entry.file, autostart_entry_text(entry));
}

std::expected<void, std::string> autostart_disable(const AutostartEntry& entry) {
    std::error_code ec;
    // Removing a file that doesn't exist is no error, so disabling twice succeeds.
    fs::remove(entry.file, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    return {};
}

}  // namespace lumova::shell
