/*
 * Builds child commands around a filtered copy of this process's environment, so the process's own
 * variables stay as they are. open_external takes its command from clean_child_env, adds the
 * target, and hands the spawned child to a background task that waits for it.
 */
#include "os/launch.hpp"

#include <memory>

#include "i18n/translate.hpp"
#include "util/runtime.hpp"

namespace lumova::os {

namespace {

// Matches whole path components: root "/tmp/app" covers "/tmp/app" and "/tmp/app/lib" but not
// "/tmp/app2". The size test comes first so that the index stays in range.
bool under(std::string_view entry, std::string_view root) {
    if (root.empty() || !entry.starts_with(root)) return false;
    return entry.size() == root.size() || entry[root.size()] == '/' || root.back() == '/';
}

}  // namespace

util::Environment clean_environment(util::Environment env) {
    env.erase("GDK_BACKEND");
    auto appdir = env.find("APPDIR");
    if (appdir == env.end() || appdir->second.empty()) return env;
    // A copy, because the loop below can erase the APPDIR entry itself.
    const std::string root = appdir->second;
    for (auto it = env.begin(); it != env.end();) {
        const std::string& value = it->second;
        // Values without root are left exactly as they are, empty entries included.
        if (value.find(root) == std::string::npos) {
            ++it;
            continue;
        }
        std::string kept;
        bool any = false;
        std::string_view rest = value;
        // With root "/tmp/app", "/tmp/app/lib::/usr/lib" becomes "/usr/lib".
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // An empty entry would make the child search its current folder.
            if (!entry.empty() && !under(entry, root)) {
                if (any) kept += ':';
                kept += entry;
                any = true;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (!any) {
            it = env.erase(it);
        } else {
            // Replaced only after the scan, since rest views the old string.
            it->second = std::move(kept);
            ++it;
        }
    }
    for (const char* name : {"APPIMAGE", "ARGV0", "OWD", "GTK_THEME", "PYTHONDONTWRITEBYTECODE"})
        env.erase(name);
    return env;
}

util::Command clean_child_env(std::string program) {
    util::Command cmd;
    cmd.argv = {std::move(program)};
    cmd.env = clean_environment(util::current_environment());
    return cmd;
}

std::expected<void, std::string> open_external(const std::string& target) {
    util::Command cmd = clean_child_env("xdg-open");
    cmd.argv.push_back(target);
    cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = util::Stdio::Inherit;
    auto child = util::spawn_process(cmd);
    if (!child)
        return std::unexpected(i18n::translate_with_args(
            "Impossible d'ouvrir le navigateur : {error}", {{"error", child.error()}}));
    // Reaped so it never lingers as a zombie; its outcome is not looked at.
    auto owned = std::make_shared<util::Child>(std::move(*child));
    // The captured pointer keeps the child alive after this function returns.
    util::spawn_blocking_detached([owned] { owned->wait(); });
    return {};
}

}  // namespace lumova::os
