#pragma once
// Child processes are started from an argument vector, never through a shell, so no outside text
// can change what runs.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumova::util {

using Environment = std::map<std::string, std::string>;

Environment current_environment();
// A copy of the environment without the named variables.
Environment without(Environment env, const std::vector<std::string>& names);

// Fd: the descriptor given in stdout_fd / stderr_fd (still ours: the caller closes it).
enum class Stdio { Inherit, Null, Pipe, Fd };

// The operating system's description of an error number, then " (os error N)".
std::string os_error_text(int err);

// How a child ended: an exit code or the signal that killed it.
struct ExitStatus {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number
    // "code 1", "signal 9"
    std::string describe() const;
    // The shell's convention: the code, or 128 + the signal.
    int shell_code() const { return signaled ? 128 + value : value; }
    bool operator==(const ExitStatus&) const = default;
};

struct Command {
    // argv[0] is looked up in PATH when it has no '/'; a path is executed as given, so a failure
    // carries exec's own error.
    std::vector<std::string> argv;
    std::optional<Environment> env;  // the parent's when absent
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::Null, stdout_mode = Stdio::Null, stderr_mode = Stdio::Null;
    int stdout_fd = -1, stderr_fd = -1;  // for Stdio::Fd
    // SIGKILL when this process dies. Such children are forked from one long-lived launcher
    // thread: the kernel's parent-death signal fires when the forking thread ends, and pool
    // threads come and go.
    bool kill_with_parent = false;
    bool new_process_group = false;
};

class Child {
public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // closes the pipes; does not kill or wait

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    void close_stdin();
    void close_pipes();
    // Exit status (or 128 + signal); nullopt while it runs (try_wait) or on time-out (wait_for).
    std::optional<int> try_wait();
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    int wait();
    // The same, telling an exit code from a signal.
    std::optional<ExitStatus> try_wait_status();
    ExitStatus wait_status();
    void kill(int signal);

private:
    friend struct ChildAccess;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<ExitStatus> status_;
};

// The French error text when the program cannot be started.
std::expected<Child, std::string> spawn_process(const Command& cmd);

struct ProcessOutput {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
    bool timed_out = false;
};

// Runs to completion with the given standard input, collecting both outputs; killed after `limit`.
std::expected<ProcessOutput, std::string> run_process(
    Command cmd, std::string_view input = {},
    std::chrono::milliseconds limit = std::chrono::seconds(60));

// The full path of a program found in PATH, or nullopt.
std::optional<std::filesystem::path> find_in_path(const std::string& program);

}  // namespace lumova::util
