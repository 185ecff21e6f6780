#pragma once
// Test helpers: a private temporary folder and external tools run with an argv (no shell).
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace lumova::testing {

class TempDir {
public:
    TempDir() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "lumova-media-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Starts argv[0] (looked up in PATH) with its output discarded; -1 when it can't be started.
inline pid_t start_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline bool wait_tool(pid_t pid) {
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when the tool exits with 0.
inline bool run_tool(const std::vector<std::string>& argv) { return wait_tool(start_tool(argv)); }

// Runs the tools side by side; true when every one exits with 0.
inline bool run_tools(const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> pids;
    for (const auto& argv : commands) pids.push_back(start_tool(argv));
    bool ok = true;
    for (pid_t pid : pids) ok = wait_tool(pid) && ok;
    return ok;
}

// Runs a tool and returns its standard output, or an empty text when it fails.
inline std::string tool_output(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    return out;
}

using ToolCommands = std::vector<std::vector<std::string>>;

// Files made by tools once per build tree and shared by the test processes (CTest runs every test
// in a process of its own). Commands name the folder as "{dir}"; each phase runs side by side,
// after `prepare` has written what they read. The folder's name follows the commands, so changed
// commands make a new set.
inline std::filesystem::path shared_fixtures(
    const std::string& name, const std::vector<ToolCommands>& phases,
    const std::function<void(const std::filesystem::path&)>& prepare) {
    std::string key;
    for (const auto& phase : phases)
        for (const auto& argv : phase)
            for (const auto& arg : argv) key += arg + '\x1f';
    const auto base = std::filesystem::path(LUMOVA_BINARY_DIR) / "test-fixtures";
    std::filesystem::create_directories(base);
    const auto dir = base / (name + "-" + std::to_string(std::hash<std::string>{}(key)));
    const int lock = ::open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (!std::filesystem::exists(dir / ".done")) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        prepare(dir);
        bool ok = true;
        for (const auto& phase : phases) {
            ToolCommands commands = phase;
            for (auto& argv : commands)
                for (auto& arg : argv)
                    for (std::size_t at; (at = arg.find("{dir}")) != std::string::npos;)
                        arg.replace(at, 5, dir.string());
            ok = ok && run_tools(commands);
        }
        if (ok) std::ofstream(dir / ".done") << "ok";
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return dir;
}

// The sanitizers reserve terabytes of address space and keep freed memory aside: a bound on the
// address space cannot be set under them, and resident sizes say little.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif

// What a child of the test did under its limits.
struct ChildRun {
    bool exited = false;  // ended by _exit, not by a signal
    int exit_code = -1;
    int signal = 0;
    double cpu_seconds = 0;  // user and system time
    long max_rss_kib = 0;
    std::string output;  // what the body returned
};

// Runs `body` in a forked child whose processor time (seconds) and address space (bytes) are
// limited (the address space not under the sanitizers), so that a case that would take the
// machine's memory or minutes of a core ends there.
// The child writes the body's result to a pipe and exits 0 (3 when the body throws); its usage
// comes from the kernel.
inline ChildRun run_limited(const std::function<std::string()>& body, rlim_t cpu_seconds,
                            rlim_t address_space) {
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit cpu{cpu_seconds, cpu_seconds + 5};
        const rlimit as{address_space, address_space};
        ::setrlimit(RLIMIT_CPU, &cpu);
        if (!sanitized_build) ::setrlimit(RLIMIT_AS, &as);
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);  // never back into the test program
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return run;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.exited = WIFEXITED(status);
    run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.cpu_seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                      double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    run.max_rss_kib = usage.ru_maxrss;
    return run;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

}  // namespace lumova::testing
