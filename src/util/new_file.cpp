/*
 * Creates a file under a name that must still be free, trying up to three ways in turn on one open
 * folder descriptor. Each way writes and syncs the bytes through write_all and runs the test hook.
 * The first two answer Done, Next or an error, and only Next lets write_new_file go on, so a taken
 * name or a full disk ends the attempt at once. The atomics, set by the testing functions, make a
 * way behave as if the file system had refused. same_path_components stands apart and compares
 * text without touching the disk.
 */
#include "util/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/encoding.hpp"

namespace lumova::util {
namespace {

std::atomic<bool> refuse_tmpfile{false}, refuse_rename_flags{false}, refuse_links{false};
std::atomic<void (*)(const std::filesystem::path&)> before_name{nullptr};

NewFileError error_of(int code) { return NewFileError{code, std::strerror(code)}; }

// Closes on scope exit, so an early return releases its descriptor. For the unnamed file of
// by_tmpfile this also discards the data, since no name refers to it until linkat succeeds.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// All bytes, then fsync; the errno of the first failure, or 0.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A zero return with bytes left would make this loop spin, so it counts as an I/O error.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return errno;
    return 0;
}

void call_before_name(const std::filesystem::path& path) {
    if (auto hook = before_name.load()) hook(path);
}

// Codes by which a kernel or file system says it has no O_TMPFILE; EISDIR comes from a kernel that
// does not know the flag and sees a folder opened for writing.
bool refused_kind(int code) {
    return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOSYS;
}

bool link_refused(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS; }

enum class Step { Done, Next };

// 1: unnamed file, then linked under its name (fails on a taken name).
std::expected<Step, NewFileError> by_tmpfile(int dir, const std::filesystem::path& path,
                                             const std::string& name, std::string_view bytes) {
    Fd f;
    if (refuse_tmpfile.load()) return Step::Next;
    f.fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (f.fd < 0) {
        if (refused_kind(errno)) return Step::Next;
        return std::unexpected(error_of(errno));
    }
    if (int e = write_all(f.fd, bytes)) return std::unexpected(error_of(e));
    call_before_name(path);
    const std::string proc = "/proc/self/fd/" + std::to_string(f.fd);
    if (refuse_links.load()) return Step::Next;
    // The /proc entry is a link to the open file, so AT_SYMLINK_FOLLOW is what gives the file
    // itself the name. ENOENT counts as a refusal below, as /proc may not be mounted.
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (link_refused(errno) || errno == ENOENT) return Step::Next;
        return std::unexpected(error_of(errno));
    }
    return Step::Done;
}

// 2: a named temporary of mode 0666, moved in without replacing.
std::expected<Step, NewFileError> by_temporary(int dir, const std::filesystem::path& path,
                                               const std::string& name, std::string_view bytes) {
    std::string tmp;
    Fd f;
    // Only a taken temporary name earns another draw, up to 16 in all. The tag is 16 hex digits
    // plus the terminator, hence 17 bytes: the number 255 for a.txt gives
    // .a.txt.new-00000000000000ff.
    for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random_u64()));
        tmp = "." + name + ".new-" + tag;
        f.fd =
            ::openat(dir, tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (f.fd < 0 && errno != EEXIST) return std::unexpected(error_of(errno));
    }
    if (f.fd < 0) return std::unexpected(error_of(EEXIST));
    auto drop = [&] { ::unlinkat(dir, tmp.c_str(), 0); };
    if (int e = write_all(f.fd, bytes)) {
        drop();
        return std::unexpected(error_of(e));
    }
    call_before_name(path);
    // A simulated refusal sets errno like the real call, so both go through the same tests. EEXIST
    // from RENAME_NOREPLACE is not among the codes that fall back, so a taken name ends here.
    int rc = refuse_rename_flags.load()
                 ? (errno = EINVAL, -1)
                 : ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (rc == 0) return Step::Done;
    if (errno != EINVAL && errno != ENOSYS) {
        const int e = errno;
        drop();
        return std::unexpected(error_of(e));
    }
    rc = refuse_links.load() ? (errno = EPERM, -1)
                             : ::linkat(dir, tmp.c_str(), dir, name.c_str(), 0);
    // Kept before drop, whose unlinkat may overwrite errno. The temporary goes in either case:
    // after a successful link the file lives on under its final name.
    const int e = errno;
    drop();
    if (rc == 0) return Step::Done;
    if (link_refused(e)) return Step::Next;
    return std::unexpected(error_of(e));
}

// 3: the final name created exclusively; removed again when the write fails.
std::expected<void, NewFileError> by_exclusive(int dir, const std::filesystem::path& path,
                                               const std::string& name, std::string_view bytes) {
    Fd f;
    f.fd = ::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f.fd < 0) return std::unexpected(error_of(errno));
    if (int e = write_all(f.fd, bytes)) {
        ::unlinkat(dir, name.c_str(), 0);
        return std::unexpected(error_of(e));
    }
    call_before_name(path);
    return {};
}

}  // namespace

std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                 std::string_view bytes) {
    const std::string name = path.filename().string();
    // A path ending in a slash has an empty filename: a/b/ is turned down here, before the folder
    // is opened.
    if (name.empty() || name == "." || name == "..") return std::unexpected(error_of(EISDIR));
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    Fd dir;
    dir.fd = ::open(parent.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (dir.fd < 0) return std::unexpected(error_of(errno));

    auto step = by_tmpfile(dir.fd, path, name, bytes);
    if (!step) return std::unexpected(step.error());
    if (*step == Step::Next) {
        step = by_temporary(dir.fd, path, name, bytes);
        if (!step) return std::unexpected(step.error());
        if (*step == Step::Next) {
            if (auto r = by_exclusive(dir.fd, path, name, bytes); !r)
                return std::unexpected(r.error());
        }
    }
    ::fsync(dir.fd);  // the new name itself; a failure here loses nothing already written
    return {};
}

namespace {

// The results are views into p and must not outlive its text. /a//./b/ gives a and b, the same as
// a/b, which is why the caller compares the leading slash separately.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string_view::npos) end = p.size();
        auto c = p.substr(pos, end - pos);
        if (!c.empty() && c != ".") out.push_back(c);
        pos = end + 1;
    }
    return out;
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) {
    const bool abs_a = !a.empty() && a.front() == '/';
    const bool abs_b = !b.empty() && b.front() == '/';
    return abs_a == abs_b && components(a) == components(b);
}

namespace testing {
void set_new_file_refusals(NewFileRefusals r) {
    refuse_tmpfile = r.tmpfile;
    refuse_rename_flags = r.rename_flags;
    refuse_links = r.links;
}
void set_new_file_before_name(void (*hook)(const std::filesystem::path&)) { before_name = hook; }
}  // namespace testing

}  // namespace lumova::util
