#include "log/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <vector>

#include "log/log.hpp"
#include "util/signal_stack.hpp"

namespace lumova::log {
namespace {

// A FIFO or a link put in place of the log or the marker must not hold or redirect the report.
constexpr int kNoHold = O_NONBLOCK | O_NOFOLLOW;

constexpr std::chrono::milliseconds crash_lock_limit{300};

// The first fault of the process is the one reported; a later one (the abort that follows a
// report) only takes its default course, so it never overwrites the first marker.
std::atomic<bool> crash_recorded{false};

// Prepared at install time so the signal handler only reads plain memory.
std::mutex install_lock;
std::atomic<const std::string*> marker_cell{nullptr};
std::atomic<long> utc_offset_seconds{0};
std::terminate_handler previous_terminate = nullptr;

// SIGTRAP: GLib ends the process with it on a fatal error (an allocation it cannot make).
constexpr std::array<int, 6> fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
struct sigaction previous_actions[NSIG];
bool hook_installed = false;

const char* marker_path_raw() {
    const std::string* p = marker_cell.load(std::memory_order_acquire);
    return p == nullptr ? "" : p->c_str();
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_marker(std::string_view location, std::string_view message) {
    const char* path = marker_path_raw();
    if (*path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | kNoHold, 0666);
    if (fd < 0) return;
    const std::string text = fmt::format("{} : {}", location, message);
    write_all(fd, text.data(), text.size());
    ::close(fd);
}

std::string current_trace() {
    std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    while (!trace.empty() && trace.back() == '\n') trace.pop_back();
    return trace;
}

void run_hook(std::string_view location, std::string_view payload) {
    if (crash_recorded.exchange(true)) return;
    report_crash(location, elide_quoted(payload), current_trace());
}

void on_terminate() {
    std::string message;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            message = x.what();
        } catch (const std::string& s) {
            message = s;
        } catch (const char* s) {
            message = s != nullptr ? s : "";
        } catch (...) {
        }
    }
    run_hook("std::terminate", message);
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

// ---- signal path: only async-signal-safe calls below ------------------------------------------

struct SignalText {
    const char* name;
    const char* description;
};

SignalText signal_text(int sig) {
    switch (sig) {
        case SIGSEGV:
            return {"SIGSEGV", "erreur de segmentation"};
        case SIGBUS:
            return {"SIGBUS", "erreur de bus"};
        case SIGFPE:
            return {"SIGFPE", "erreur arithmétique"};
        case SIGILL:
            return {"SIGILL", "instruction illégale"};
        case SIGABRT:
            return {"SIGABRT", "arrêt anormal"};
        case SIGTRAP:
            return {"SIGTRAP", "erreur fatale d'une bibliothèque"};
        default:
            return {"signal", "signal fatal"};
    }
}

// A fixed buffer that appends without allocating.
struct Buf {
    char data[512];
    std::size_t size = 0;
    void add(const char* s) {
        while (*s != '\0' && size < sizeof data) data[size++] = *s++;
    }
    void add_number(long value, int width) {
        char digits[24];
        int n = 0;
        unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && n < 24);
        while (n < width && n < 24) digits[n++] = '0';
        while (n > 0 && size < sizeof data) data[size++] = digits[--n];
    }
};

// Local time stamp from the UTC offset taken at install time (localtime is not signal-safe).
void add_stamp(Buf& b) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + utc_offset_seconds.load();
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    b.add_number(static_cast<long>(y), 4);
    b.add("-");
    b.add_number(static_cast<long>(m), 2);
    b.add("-");
    b.add_number(static_cast<long>(d), 2);
    b.add(" ");
    b.add_number(static_cast<long>(secs / 3600), 2);
    b.add(":");
    b.add_number(static_cast<long>(secs / 60 % 60), 2);
    b.add(":");
    b.add_number(static_cast<long>(secs % 60), 2);
    b.add(" ");
}

void on_signal(int sig, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (!crash_recorded.exchange(true)) {
        const SignalText text = signal_text(sig);
        void* frames[64];
        const int depth = ::backtrace(frames, 64);

        Buf line;
        line.add("PLANTAGE à signal ");
        line.add(text.name);
        line.add(" : ");
        line.add(text.description);
        line.add("\n");
        write_all(STDERR_FILENO, line.data, line.size);
        ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);

        const char* log_path = detail::log_path_for_signals();
        if (*log_path != '\0') {
            const int fd =
                ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | kNoHold, 0666);
            if (fd >= 0) {
                Buf entry;
                add_stamp(entry);
                write_all(fd, entry.data, entry.size);
                write_all(fd, line.data, line.size);
                ::backtrace_symbols_fd(frames, depth, fd);
                ::close(fd);
            }
        }

        const char* marker = marker_path_raw();
        if (*marker != '\0') {
            const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | kNoHold, 0666);
            if (fd >= 0) {
                Buf m;
                m.add("signal ");
                m.add(text.name);
                m.add(" : ");
                m.add(text.description);
                write_all(fd, m.data, m.size);
                ::close(fd);
            }
        }
    }
    // Hand the fault back to what was there before (by default: end the process, core dump).
    struct sigaction previous = previous_actions[sig];
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
        previous.sa_handler = SIG_DFL;
    ::sigaction(sig, &previous, nullptr);
    errno = saved_errno;
    ::raise(sig);
}

}  // namespace

std::string elide_quoted(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    bool inside = false;
    for (const char c : message) {
        if (c == '`') {
            if (!inside) out += "`\u2026`";
            inside = !inside;
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

std::string crash_location(const std::source_location& where) {
    std::string_view file = where.file_name();
    // Keep the path from the source tree down, not the build machine's folders.
    if (const auto at = file.rfind("/src/"); at != std::string_view::npos)
        file.remove_prefix(at + 1);
    return fmt::format("{}:{}", file, where.line());
}

void report_crash(std::string_view location, std::string_view message, std::string_view trace) {
    detail::log_line_within(fmt::format("PLANTAGE à {} : {}\n{}", location, message, trace),
                            crash_lock_limit);
    write_marker(location, message);
}

void install_crash_hook(const std::filesystem::path& marker_path) {
    std::lock_guard lock(install_lock);
    // Never freed: a signal handler may be reading it at any time.
    static auto* paths = new std::vector<const std::string*>();
    auto* next = new std::string(marker_path.string());
    paths->push_back(next);
    marker_cell.store(next, std::memory_order_release);

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    utc_offset_seconds.store(tm.tm_gmtoff);

    if (hook_installed) return;
    hook_installed = true;

    // The first backtrace() loads its unwinder; do it now rather than inside a signal handler.
    void* warm[4];
    (void)::backtrace(warm, 4);

    // A stack of its own so that a stack overflow of this thread can still be reported; the
    // program's other threads set up theirs when they start.
    util::ensure_signal_stack();

    for (const int sig : fatal_signals) {
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        (void)::sigaction(sig, &action, &previous_actions[sig]);
    }
    previous_terminate = std::set_terminate(on_terminate);
}

[[noreturn]] void fatal(std::string_view message, std::source_location where) {
    run_hook(crash_location(where), message);
    std::abort();
}

}  // namespace lumova::log
