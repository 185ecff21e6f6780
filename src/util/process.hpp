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

enum class Stdio { Inherit, Null, Pipe };

struct Command {
    std::vector<std::string> argv;          // argv[0] is looked up in PATH when it has no '/'
    std::optional<Environment> env;         // the parent's when absent
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::Null, stdout_mode = Stdio::Null, stderr_mode = Stdio::Null;
    bool kill_with_parent = false;          // SIGKILL when this process dies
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
    void kill(int signal);

private:
    friend std::expected<Child, std::string> spawn_process(const Command&);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<int> status_;
};

// The French error text when the program cannot be started.
std::expected<Child, std::string> spawn_process(const Command& cmd);

struct ProcessOutput {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
    bool timed_out = false;
};

// Runs to completion with the given standard input, collecting both outputs; killed after `limit`.
std::expected<ProcessOutput, std::string> run_process(Command cmd, std::string_view input = {},
                                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The full path of a program found in PATH, or nullopt.
std::optional<std::filesystem::path> find_in_path(const std::string& program);

}  // namespace lumova::util
