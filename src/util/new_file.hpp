#pragma once
// Writing a file that must not exist yet: never replaces anything, never leaves a partial file.
// Mode 0666 less the umask, synced before it appears under its name; the folder is not made.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumova::util {

struct NewFileError {
    int code = 0;      // errno of the failing step; EEXIST when the name was taken
    std::string text;  // the system's message
};

// Tries, in order: an unnamed file linked in once written (O_TMPFILE), a named temporary moved
// in without replacing (rename flags, else link and unlink), then the final name created
// exclusively and removed again on failure. Each step falls to the next only when the file
// system refuses that kind of file or operation.
std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                 std::string_view bytes);

// Whether two paths name the same file by their components: empty and "." components dropped,
// ".." kept as written, nothing resolved on disk.
bool same_path_components(std::string_view a, std::string_view b);

namespace testing {
// What the file system is made to refuse, to reach each way of writing.
struct NewFileRefusals {
    bool tmpfile = false;       // O_TMPFILE
    bool rename_flags = false;  // renameat2 flags (EINVAL)
    bool links = false;         // hard links
};
void set_new_file_refusals(NewFileRefusals refusals);
// Called once the bytes are written and synced, before the file gets its name.
void set_new_file_before_name(void (*hook)(const std::filesystem::path& path));
}  // namespace testing

}  // namespace lumova::util
