#pragma once
// The app log: one French line per event, on the standard error stream and, once the set-up
// step has set the log path, appended to lumova.log (moved aside to lumova.log.1 above 1 MiB).
// Never pass user text (dictation, selections, file contents, prompts) or secrets here.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::log {

inline constexpr std::uint64_t log_rotate_bytes = 1'048'576;
inline constexpr std::string_view log_file_name = "lumova.log";
inline constexpr std::string_view log_backup_name = "lumova.log.1";
inline constexpr std::string_view crash_marker_name = "plantage.txt";

// Appends one entry; never fails towards the caller; any thread, any time.
void log_line(std::string_view text);

// Resolves and creates the `logs` folder of the data directory.
std::expected<std::filesystem::path, std::string> ensure_log_dir();

// The log path cell: the full path of lumova.log. Until it is set, lines go to stderr only.
void set_log_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> log_path();

namespace detail {
// The crash path's variant: gives up on the file when the lock stays busy beyond `limit`, so a
// fault inside log_line never deadlocks the crash hook.
void log_line_within(std::string_view text, std::chrono::milliseconds limit);
// The log file path as prepared for the signal handler ("" when unset).
const char* log_path_for_signals();
}  // namespace detail

}  // namespace lumova::log
