#include "log/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "util/paths.hpp"

namespace lumova::log {
namespace fs = std::filesystem;

namespace {

// Serialises rotation and append of one line. Timed so that the crash path can give up on it.
std::timed_mutex log_lock;

// The path cell. The signal handler reads the C string without locking, so a path, once set,
// stays allocated for the whole process (replacements are rare: the set-up step, tests).
std::mutex cell_lock;
std::atomic<const std::string*> cell{nullptr};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string local_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

// Rotation and append; the caller holds the log lock.
void append_locked(const std::string& path, std::string_view text) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) > log_rotate_bytes) {
        const std::string backup = (fs::path(path).parent_path() / log_backup_name).string();
        (void)::rename(path.c_str(), backup.c_str());
    }
    // Never a FIFO (its open would hold every caller) or a link.
    const int fd = util::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    std::string entry = local_stamp();
    entry.reserve(entry.size() + text.size() + 2);
    entry += ' ';
    entry += text;
    entry += '\n';
    write_all(fd, entry);
    ::close(fd);
}

void write_stderr(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    write_all(STDERR_FILENO, line);
}

}  // namespace

void log_line(std::string_view text) {
    write_stderr(text);
    const std::string* path = cell.load(std::memory_order_acquire);
    if (path == nullptr || path->empty()) return;
    std::lock_guard lock(log_lock);
    append_locked(*path, text);
}

namespace detail {

void log_line_within(std::string_view text, std::chrono::milliseconds limit) {
    write_stderr(text);
    const std::string* path = cell.load(std::memory_order_acquire);
    if (path == nullptr || path->empty()) return;
    std::unique_lock lock(log_lock, std::defer_lock);
    if (!lock.try_lock_for(limit)) return;
    append_locked(*path, text);
}

const char* log_path_for_signals() {
    const std::string* path = cell.load(std::memory_order_acquire);
    return path == nullptr ? "" : path->c_str();
}

}  // namespace detail

std::expected<fs::path, std::string> ensure_log_dir() {
    const fs::path dir = util::data_dir() / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(
            fmt::format("dossier des journaux impossible à créer : {}", ec.message()));
    return dir;
}

void set_log_path(const fs::path& path) {
    std::lock_guard lock(cell_lock);
    // Never freed: a signal handler may still be reading an earlier one. Kept reachable.
    static auto* all = new std::vector<const std::string*>();
    auto* next = new std::string(path.string());
    all->push_back(next);
    cell.store(next, std::memory_order_release);
}

std::optional<fs::path> log_path() {
    const std::string* path = cell.load(std::memory_order_acquire);
    if (path == nullptr || path->empty()) return std::nullopt;
    return fs::path(*path);
}

}  // namespace lumova::log
