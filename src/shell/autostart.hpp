#pragma once
// Start at log-in through an XDG autostart entry.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::shell {

struct AutostartEntry {
    std::filesystem::path file;        // $XDG_CONFIG_HOME/autostart/<identifier>.desktop
    std::filesystem::path executable;  // $APPIMAGE when set, else this program
    std::vector<std::string> args;     // the autostart arguments
    std::string name;                  // the product name
};

AutostartEntry autostart_entry(const std::string& identifier, const std::string& name,
                               std::vector<std::string> args);

// The text of the entry: Exec quoted by the desktop-entry rules.
std::string autostart_entry_text(const AutostartEntry& entry);

// On when the file exists and is neither hidden nor disabled.
std::expected<bool, std::string> autostart_is_enabled(const AutostartEntry& entry);
std::expected<void, std::string> autostart_enable(const AutostartEntry& entry);
std::expected<void, std::string> autostart_disable(const AutostartEntry& entry);

// One argument of an Exec line, quoted when it needs to be.
std::string quote_exec_argument(const std::string& arg);

// How an Exec line starts (before the entry's own backslash doubling) when its program path holds
// "%": launchers look the program up before they read "%%" as "%" and find none, so the path goes
// as an argument of sh, which runs it (env would take a path holding "=" for a variable).
inline constexpr std::string_view exec_through_sh = R"(sh -c "exec \"\$0\" \"\$@\"" )";

}  // namespace lumova::shell
