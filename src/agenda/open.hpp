#pragma once
// Opening an accepted proposal: a calendar link in the browser, or rendez-vous.ics written to the
// cache folder and opened with the desktop's calendar program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agenda/event.hpp"

namespace lumova::agenda {

inline constexpr std::string_view ics_file_name = "rendez-vous.ics";
inline constexpr std::string_view ics_uid_domain = "lumova.io";

// Backslash, ";" and "," escaped; line ends (LF, CR LF, a lone CR) written "\n"; other control
// characters but tab dropped, so a value stays on its one line.
std::string escape_ics_text(std::string_view text);
// The text without its ":" and "-".
std::string ics_date_time(std::string_view text);
// True for "YYYY-MM-DDTHH:MM:SS" (digits where the pattern has them).
bool is_wall_clock(std::string_view text);
// The thirteen lines, each ended by CR LF.
std::string write_ics(const Event& event, std::uint64_t uid,
                      std::chrono::system_clock::time_point now);
// The same with a fresh random identifier and the current time.
std::string write_ics(const Event& event);

struct OpenSeams {
    std::function<std::expected<void, std::string>(const std::string&)> open;
    std::function<void()> close_pending_action;  // the pending action, as sent
    std::function<void()> dismiss_popup;
    std::function<std::filesystem::path()> cache_dir;  // default: the application's
};

// Null on success, else the French error; what happens after the opening is never undone.
std::expected<void, std::string> agenda_open(const Event& event, std::string_view target,
                                             const OpenSeams& seams);

}  // namespace lumova::agenda
