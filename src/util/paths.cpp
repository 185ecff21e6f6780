/*
 * Finds the program's folders from the environment and reads and writes files. write_file_atomic
 * resolves a link to the user's own file, clears temporaries left beside it, then fills, syncs and
 * renames a new temporary. The bounded readers go through open_regular_file, which turns down
 * anything but a regular file before a byte is read. tidy_write_leftovers keeps a process-wide set
 * of paths under a mutex, shared by the writer and read_written_file, so it acts once per path.
 * DataDirMemo, at the end, tells whether the variables behind data_dir have changed since its last
 * call.
 */
#include "util/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace lumova::util {

namespace fs = std::filesystem;

namespace {
// An empty or relative value counts as unset, so the caller's default applies.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}
}  // namespace

fs::path home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path xdg_data_home() {
    return absolute_env("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share");
}
fs::path xdg_cache_home() { return absolute_env("XDG_CACHE_HOME").value_or(home_dir() / ".cache"); }
fs::path xdg_config_home() {
    return absolute_env("XDG_CONFIG_HOME").value_or(home_dir() / ".config");
}

fs::path data_dir() { return xdg_data_home() / app_identifier; }
fs::path cache_dir() { return xdg_cache_home() / app_identifier; }
fs::path config_dir() { return xdg_config_home() / app_identifier; }

// The kernel's link names the running binary whatever argv[0] or PATH said. On failure the result
// is an empty path, which launcher_path passes on because its filename does not match.
fs::path executable_path() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// /opt/l/lumova-app gives /opt/l/lumova when that file can be executed, and itself otherwise.
// Under another file name the running executable is returned without looking for a launcher.
fs::path launcher_path() {
    fs::path self = executable_path();
    if (self.filename() != program_name) return self;
    fs::path launcher = self.parent_path() / launcher_name;
    return ::access(launcher.c_str(), X_OK) == 0 ? launcher : self;
}

fs::path resource_dir() {
    if (auto p = absolute_env("LUMOVA_RESOURCE_DIR")) return *p;
    return executable_path().parent_path();
}

namespace {

constexpr std::string_view temporary_infix = ".tmp-";
constexpr std::size_t temporary_random_length = 6;  // mkstemp's XXXXXX

bool is_mkstemp_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string write_error(const fs::path& path, int err) {
    return "impossible d'écrire " + path.filename().string() + " : " + std::strerror(err);
}

}  // namespace

// The inverse of the name built in write_file_atomic. tail is 5 + 6 = 11, so .a.tmp-x1Y2z3, 13
// characters long, passes the length test (more than 12) and gives substr(1, 1), which is a. The
// test also turns down an empty target name and keeps the subtractions from going below zero.
std::optional<std::string> write_temporary_target(std::string_view name) {
    const std::size_t tail = temporary_infix.size() + temporary_random_length;
    if (name.size() <= 1 + tail || name.front() != '.') return std::nullopt;
    const std::string_view suffix = name.substr(name.size() - tail);
    if (!suffix.starts_with(temporary_infix)) return std::nullopt;
    for (char c : suffix.substr(temporary_infix.size()))
        if (!is_mkstemp_char(c)) return std::nullopt;
    return std::string(name.substr(1, name.size() - 1 - tail));
}

std::size_t remove_write_leftovers(const fs::path& path) {
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string target = path.filename().string();
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An optional without a value differs from every string, so foreign names are skipped by
        // the same comparison as the temporaries of other files.
        if (write_temporary_target(name) != target) continue;
        std::error_code kind_ec;
        // A folder of that name is none of ours.
        if (fs::symlink_status(it->path(), kind_ec).type() == fs::file_type::directory) continue;
        std::error_code rm_ec;
        if (fs::remove(it->path(), rm_ec)) ++removed;
    }
    return removed;
}

std::size_t tidy_write_leftovers(const fs::path& path) {
    // Paths this process has tidied. Held while tidying, so a write of the same path waits for
    // the tidy before it makes its own temporary.
    static std::mutex mutex;
    static std::set<std::string> tidied;
    std::error_code ec;
    // Made absolute and normalized so that a/./b and a/b share one entry; if that fails, the path
    // as given serves as the key.
    fs::path key = fs::absolute(path, ec);
    if (ec) key = path;
    std::lock_guard lock(mutex);
    // The path is entered before the removal, so a later call returns 0 even if this one could not
    // delete everything.
    if (!tidied.insert(key.lexically_normal().string()).second) return 0;
    return remove_write_leftovers(path);
}

std::optional<std::string> write_file_atomic(const fs::path& given, std::string_view bytes,
                                             bool private_file) {
    // A link to a file of the user's (dotfiles kept in a folder of links) stays a link: the new
    // file replaces the file it leads to, in that file's folder. Any other link is replaced.
    const fs::path path = linked_own_file(given).value_or(given);
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return "impossible d'écrire " + path.filename().string() + " : création du dossier " +
               dir.string() + " impossible (" + ec.message() + ")";
    (void)tidy_write_leftovers(path);
    // The temporary must be in the target's own folder, since rename cannot cross file systems. It
    // is made after the tidy above, which would take it for a leftover. mkostemp writes the random
    // characters over the X's in tmp, so for a.json tmp becomes something like .a.json.tmp-x1Y2z3.
    std::string tmp = (dir / ("." + path.filename().string() + std::string(temporary_infix) +
                              std::string(temporary_random_length, 'X')))
                          .string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return write_error(path, errno);
    // For failures while fd is still open. The error number comes in by value, before close and
    // unlink can change errno. Once close has been called, even if it failed, the code below
    // unlinks by itself: a second close could hit a descriptor that another thread has just been
    // given.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return write_error(path, err);
    };
    // mkostemp makes the file 0600. The final mode is set before any content goes in, and fchmod,
    // unlike open, ignores the umask.
    if (::fchmod(fd, private_file ? 0600 : 0644) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename: otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return write_error(path, e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return write_error(path, e);
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // For an empty file this sets failbit on ss, not on in, so the result is an empty string and
    // not nullopt.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::optional<std::string> read_written_file(const fs::path& path) {
    (void)tidy_write_leftovers(path);
    return read_file(path);
}

bool not_regular_file(int error) {
    // ELOOP: a link (O_NOFOLLOW); ENXIO: a FIFO without reader or a socket; EISDIR: a folder
    // opened for writing; EINVAL: what fstat showed not to be a regular file.
    return error == ELOOP || error == ENXIO || error == EISDIR || error == EINVAL;
}

namespace {

bool own_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// The file a link at `path` leads to, opened, when it is a regular file of this user's: nothing
// else is opened at all (a device's open may act), and nothing is created through the link.
int open_linked_own_file(const fs::path& path, int flags) {
    struct stat link {};
    struct stat target {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return -1;
    if (::stat(path.c_str(), &target) != 0 || !own_regular(target)) return -1;
    // O_CREAT and O_EXCL are taken out because the target has just been seen to exist. O_NONBLOCK
    // keeps the open from hanging if the link has been turned to a FIFO since the stat.
    const int fd =
        ::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    // The link may have been turned elsewhere between the look and the open.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !own_regular(opened) || opened.st_dev != target.st_dev ||
        opened.st_ino != target.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<fs::path> linked_own_file(const fs::path& path) {
    struct stat link {};
    struct stat target {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::nullopt;
    if (::stat(path.c_str(), &target) != 0 || !own_regular(target)) return std::nullopt;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    std::free(real);
    return out;
}

int open_regular_file(const fs::path& path, int flags, unsigned mode) {
    // O_NOFOLLOW makes a link at the last component fail with ELOOP, and only then does
    // open_linked_own_file look at where it leads. O_NOCTTY keeps a terminal device from becoming
    // the controlling terminal before fstat turns it down.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    static_cast<mode_t>(mode));
    if (fd < 0 && errno == ELOOP) {
        fd = open_linked_own_file(path, flags);
        if (fd < 0) {
            // The helper's errno may come from several of its calls. ELOOP is what
            // not_regular_file recognises, so a refused link reads as NotRegular, even one that
            // leads nowhere.
            errno = ELOOP;
            return -1;
        }
    }
    if (fd < 0) return -1;
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        const int err = stated ? EINVAL : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return fd;
}

RegularFileRead read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
    RegularFileRead out;
    const int fd = open_regular_file(path, O_RDONLY);
    if (fd < 0) {
        out.error = errno;
        out.outcome = errno == ENOENT           ? RegularFileRead::Outcome::Missing
                      : not_regular_file(errno) ? RegularFileRead::Outcome::NotRegular
                                                : RegularFileRead::Outcome::Failed;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        out.outcome = RegularFileRead::Outcome::TooLarge;
        return out;
    }
    // The size may change while it is read: at most one byte past the bound is read anyway.
    char piece[64 * 1024];
    for (;;) {
        // With max_bytes 100 the first room is 101: a file of exactly 100 bytes ends on a zero
        // read, while one that has grown gives a 101st byte and becomes TooLarge. The size is
        // within the bound at this point, so room is at least 1 and a zero read means end of file.
        const std::uint64_t room = max_bytes + 1 - out.bytes.size();
        const ssize_t n = ::read(fd, piece, std::min<std::uint64_t>(sizeof piece, room));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            out.outcome = RegularFileRead::Outcome::Failed;
            out.bytes.clear();
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        out.bytes.append(piece, static_cast<std::size_t>(n));
        if (out.bytes.size() > max_bytes) {
            ::close(fd);
            out.bytes.clear();
            out.bytes.shrink_to_fit();
            out.outcome = RegularFileRead::Outcome::TooLarge;
            return out;
        }
    }
    ::close(fd);
    out.outcome = RegularFileRead::Outcome::Read;
    return out;
}

RegularFileTail read_regular_file_tail(const fs::path& path, std::uint64_t max_bytes) {
    RegularFileTail out;
    const int fd = open_regular_file(path, O_RDONLY);
    if (fd < 0) {
        out.read.error = errno;
        out.read.outcome = errno == ENOENT           ? RegularFileRead::Outcome::Missing
                           : not_regular_file(errno) ? RegularFileRead::Outcome::NotRegular
                                                     : RegularFileRead::Outcome::Failed;
        return out;
    }
    struct stat st {};
    const std::uint64_t size =
        ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)) : 0;
    // One byte before the tail tells whether the tail starts on a line of its own. What is
    // appended after the fstat waits for the next read.
    const bool past = size > max_bytes;
    // With size 100 and max_bytes 10, start is 89 and want is 11. If byte 89 is a line feed, cut
    // is 1 and dropped 90, leaving the 10 bytes after it. If the first line feed is at 92, cut is
    // 4 and dropped 93. With none, everything goes and dropped is 100.
    const std::uint64_t start = past ? size - max_bytes - 1 : 0;
    const std::uint64_t want = size - start;
    out.read.bytes.resize(static_cast<std::size_t>(want));
    std::uint64_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(fd, out.read.bytes.data() + got, want - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.read.error = errno;
            out.read.outcome = RegularFileRead::Outcome::Failed;
            out.read.bytes.clear();
            ::close(fd);
            return out;
        }
        if (n == 0) break;  // cut shorter meanwhile
        got += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    // bytes was sized for want; if the file was cut short, this takes off the zero bytes left at
    // the end.
    out.read.bytes.resize(static_cast<std::size_t>(got));
    out.read.outcome = RegularFileRead::Outcome::Read;
    if (past) {
        // Everything up to the first line feed belongs to a line begun before the tail.
        const std::size_t nl = out.read.bytes.find('\n');
        const std::size_t cut = nl == std::string::npos ? out.read.bytes.size() : nl + 1;
        out.read.bytes.erase(0, cut);
        out.dropped = start + cut;
    }
    return out;
}

}  // namespace lumova::util

#include "util/data_dir_memo.hpp"

namespace lumova::util {

namespace {
// Compares without allocating when nothing changed; copies the new value otherwise.
bool same_value(std::optional<std::string>& kept, const char* now) {
    if (!now) {
        if (!kept) return true;
        kept.reset();
        return false;
    }
    if (kept && *kept == now) return true;
    kept = now;
    return false;
}
}  // namespace

bool DataDirMemo::unchanged() {
    // Both values are compared into locals first: a chain of && would stop at a changed
    // XDG_DATA_HOME and leave home_ out of date, so that the next call could report the same
    // change again.
    const bool xdg = same_value(xdg_, std::getenv("XDG_DATA_HOME"));
    const bool home = same_value(home_, std::getenv("HOME"));
    // The first call answers false whatever the comparison says, since unset variables match kept
    // values that are still empty.
    const bool was_seen = seen_;
    seen_ = true;
    return was_seen && xdg && home;
}

}  // namespace lumova::util
