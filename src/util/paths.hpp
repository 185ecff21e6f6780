#pragma once
// Where the program keeps its files, by the XDG base-directory rules.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::util {

inline constexpr std::string_view app_identifier = "io.lumova.desktop";

std::filesystem::path home_dir();
// $XDG_DATA_HOME or ~/.local/share, and so on; only absolute XDG values count.
std::filesystem::path xdg_data_home();
std::filesystem::path xdg_cache_home();
std::filesystem::path xdg_config_home();
// The application's own folders (the identifier under each base).
std::filesystem::path data_dir();
std::filesystem::path cache_dir();
std::filesystem::path config_dir();
// Fixed files installed with the program (llama-server, icons): $LUMOVA_RESOURCE_DIR, else
// beside the executable.
std::filesystem::path resource_dir();
std::filesystem::path executable_path();

// The executable users start (menu entries, autostart), and the full program beside it that the
// launcher becomes when no instance runs.
inline constexpr std::string_view launcher_name = "lumova";
inline constexpr std::string_view program_name = "lumova-app";
// What a desktop entry starts: the launcher beside the full program when this is the full
// program and the launcher is there, else this executable.
std::filesystem::path launcher_path();

// The program's one atomic writer: the bytes go to a temporary file in the same folder
// ("." + file name + ".tmp-" + six random characters), which is synced and renamed into place,
// so a crash never leaves half a file. Mode 0600 when `private_file`. A link at `path` to a
// regular file of this user's is written through: the temporary goes beside the file it leads
// to and replaces that file, the link stays. Returns the French error text.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes, bool private_file = true);

// The file a temporary of write_file_atomic was meant to become (its name, without the folder),
// or nullopt when `name` is not one of its temporaries.
std::optional<std::string> write_temporary_target(std::string_view name);
// Deletes the temporaries that a killed write_file_atomic left beside `path` (names of that file
// only; nothing else in the folder is touched). Returns how many were deleted. Only safe while no
// other writer of that file runs (the program is single-instance).
std::size_t remove_write_leftovers(const std::filesystem::path& path);
// The same, done once per path in this process: at the first load or the first write_file_atomic
// of `path`, whichever comes first (write_file_atomic calls it), so that it never takes a
// temporary this process is writing. Returns how many were deleted (0 after the first call).
std::size_t tidy_write_leftovers(const std::filesystem::path& path);
// Whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// read_file for the files write_file_atomic writes: tidy_write_leftovers first.
std::optional<std::string> read_written_file(const std::filesystem::path& path);

// A file of the data folder read whole, but only when it is a regular file: opened without
// blocking (a FIFO would hold the reader until a writer came), judged by fstat, and never read
// past `max_bytes` (one byte more is read to tell). A link is followed only to a regular file
// that this user owns (dotfiles kept in a folder of links); a link to anything else (a FIFO, a
// device, a folder, nothing, another user's file) is refused as not regular.
struct RegularFileRead {
    enum class Outcome : std::uint8_t { Read, Missing, NotRegular, TooLarge, Failed };
    Outcome outcome = Outcome::Missing;
    std::string bytes;  // the content when read
    int error = 0;      // errno of a failure
};
RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The same for a file of lines that may outgrow its bound (a queue): a longer file gives its
// newest whole lines that fit in `max_bytes`, read from its end; `dropped` counts the bytes
// before them. Never TooLarge.
struct RegularFileTail {
    RegularFileRead read;
    std::uint64_t dropped = 0;
};
RegularFileTail read_regular_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);
// Opens `path` with `flags` (O_RDONLY, O_RDWR | O_APPEND | O_CREAT, ...) the same way: never
// blocking, through a link only to a regular file of this user's (nothing is created through a
// link), and only a regular file. Returns the descriptor (blocking again), or -1 with errno set;
// `not_regular_file(errno)` tells a file of another kind.
int open_regular_file(const std::filesystem::path& path, int flags, unsigned mode = 0600);
bool not_regular_file(int error);
// When `path` is a link (or a chain of links) to a regular file that this user owns: that file's
// path, every link resolved. Nothing otherwise.
std::optional<std::filesystem::path> linked_own_file(const std::filesystem::path& path);

}  // namespace lumova::util
