/*
 * Starts child processes, hands out a Child that holds the pid and our pipe ends, and on top of
 * that runs a program to its end with input, captured output and a time limit. spawn_process picks
 * the thread: children that must die with this process start on the Launcher thread, others on the
 * caller's. spawn_here prepares everything, clones, and learns from a close-on-exec pipe whether
 * the exec worked. A Child keeps its exit status from the first successful wait, since the kernel
 * gives it only once, and later calls read the kept value.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/signal_stack.hpp"

extern char** environ;

#if defined(__SANITIZE_THREAD__)
// GCC defines __SANITIZE_THREAD__, while Clang answers through __has_feature, which is tested in a
// nested #if because a compiler without it could not parse the call.
#define LUMOVA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMOVA_THREAD_SANITIZER 1
#endif
#endif
#ifndef LUMOVA_THREAD_SANITIZER
#define LUMOVA_THREAD_SANITIZER 0
#endif

namespace lumova::util {

namespace fs = std::filesystem;

Environment current_environment() {
    Environment env;
    // Split at the first equals sign: A=b=c gives A and b=c.
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

Environment without(Environment env, const std::vector<std::string>& names) {
    for (const auto& n : names) env.erase(n);
    return env;
}

// A name with a slash is not searched for, as in a shell. Otherwise PATH comes from this process,
// not from a Command's env. An unset PATH gets the default list, an empty one finds nothing.
std::optional<fs::path> find_in_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0) return fs::path(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty entries, which a shell reads as the current folder, are skipped: /a::/b looks in
        // /a and /b. The folder test below is needed because access also grants X_OK on a folder
        // that may be entered.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / program;
            std::error_code ec;
            if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec))
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string ExitStatus::describe() const {
    return (signaled ? "signal " : "code ") + std::to_string(value);
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_pipes();
        pid_ = std::exchange(o.pid_, -1);
        in_ = std::exchange(o.in_, -1);
        out_ = std::exchange(o.out_, -1);
        err_ = std::exchange(o.err_, -1);
        status_ = o.status_;
    }
    return *this;
}
// Closes the pipes only: the process is neither killed nor reaped, so a holder that needs its
// status must wait first. The same goes for the old child when another is moved in.
Child::~Child() { close_pipes(); }

void Child::close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}
void Child::close_pipes() {
    close_stdin();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = err_ = -1;
}

namespace {
ExitStatus decode_status(int st) {
    if (WIFSIGNALED(st)) return {true, WTERMSIG(st)};
    if (WIFEXITED(st)) return {false, WEXITSTATUS(st)};
    return {false, -1};
}
}  // namespace

// Asks without blocking. status_ is set once waitpid has reaped the child; from then on its pid
// may belong to another process, so neither the waits nor kill use it again.
std::optional<ExitStatus> Child::try_wait_status() {
    if (status_) return status_;
    if (pid_ < 0) return std::nullopt;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) status_ = decode_status(st);
    return status_;
}

std::optional<int> Child::try_wait() {
    auto s = try_wait_status();
    if (!s) return std::nullopt;
    return s->shell_code();
}

ExitStatus Child::wait_status() {
    if (status_) return *status_;
    // Code -1 stands for an unknown status: no process here, or a failed waitpid below. It is not
    // kept in status_, so a later call asks again.
    if (pid_ < 0) return {false, -1};
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return {false, -1};
    status_ = decode_status(st);
    return *status_;
}

// Polls every 2 ms. The status is asked before the clock, so a limit of zero still makes one try.
std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto s = try_wait()) return s;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(2000);
    }
}

int Child::wait() { return wait_status().shell_code(); }

void Child::kill(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

struct ChildAccess {
    static Child make(pid_t pid, int in, int out, int err) {
        Child c;
        c.pid_ = pid;
        c.in_ = in;
        c.out_ = out;
        c.err_ = err;
        return c;
    }
};

namespace {

// The one thread that forks children which must die with us: it never ends, so their
// parent-death signal only fires when the whole process goes.
class Launcher {
public:
    static Launcher& instance() {
        static Launcher* l = new Launcher();  // never destroyed: children outlive static teardown
        return *l;
    }
    // Lets spawn_process start the child directly when it is already on this thread: run would
    // queue a job and then wait for the very thread it is blocking.
    bool on_launcher_thread() const { return std::this_thread::get_id() == id_; }
    // Blocks until the job has run, so a job may capture the caller's locals by reference. An
    // exception in it is kept by the packaged_task and thrown again here by get, so the launcher
    // thread goes on.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        cv_.notify_one();
        done.get();
    }

private:
    Launcher() {
        std::thread t([this] {
            ensure_signal_stack();
            loop();
        });
        id_ = t.get_id();
        t.detach();
    }
    void loop() {
        while (true) {
            std::packaged_task<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::thread::id id_;
};

std::expected<Child, std::string> spawn_here(const Command& cmd);

}  // namespace

std::expected<Child, std::string> spawn_process(const Command& cmd) {
    if (cmd.kill_with_parent && !Launcher::instance().on_launcher_thread()) {
        std::optional<std::expected<Child, std::string>> result;
        Launcher::instance().run([&] { result.emplace(spawn_here(cmd)); });
        return std::move(*result);
    }
    return spawn_here(cmd);
}

namespace {

constexpr std::size_t child_stack_bytes = 64 * 1024;

// What the child needs, all prepared before it starts: after the clone only async-signal-safe
// calls, on memory it only reads.
struct ChildPlan {
    const Command* cmd = nullptr;
    const int* pin = nullptr;
    const int* pout = nullptr;
    const int* perr = nullptr;
    int exec_error = -1;
    pid_t parent = 0;
    const char* prog = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
};

// Sends the error number through the pipe that spawn_here reads. _exit skips the exit handlers and
// stdio flushing, which would act on memory shared with the parent.
[[noreturn]] void child_fail(const ChildPlan& p, int e) {
    (void)!::write(p.exec_error, &e, sizeof e);
    ::_exit(127);
}

// dup2 makes a copy without close-on-exec, so the target survives the exec while the pipe's
// original descriptors vanish with it. In Fd mode a negative descriptor leaves the target as
// inherited.
void child_stdio(const ChildPlan& p, Stdio mode, const int* pipe_fds, int target, bool read_end) {
    if (mode == Stdio::Pipe) {
        ::dup2(read_end ? pipe_fds[0] : pipe_fds[1], target);
    } else if (mode == Stdio::Fd) {
        int fd = target == 1 ? p.cmd->stdout_fd : p.cmd->stderr_fd;
        if (fd >= 0) ::dup2(fd, target);
    } else if (mode == Stdio::Null) {
        int n = ::open("/dev/null", O_RDWR);
        if (n >= 0) {
            ::dup2(n, target);
            if (n != target) ::close(n);
        }
    }
}

int child_main(void* arg) {
    const auto& p = *static_cast<const ChildPlan*>(arg);
    // Our handlers are no use to the program and must not run here: each handled signal goes
    // back to its default before any is let through. SIGPIPE, which we ignore, too.
    for (int sig = 1; sig < NSIG; ++sig) {
        // The clone shares memory but not the signal table, the descriptors or the current folder,
        // so the changes made here and below stay in the child.
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        // Ignored signals other than SIGPIPE are left alone, and exec passes them on as ignored.
        if (current.sa_handler != SIG_DFL && (current.sa_handler != SIG_IGN || sig == SIGPIPE)) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            ::sigaction(sig, &plain, nullptr);
        }
    }
    child_stdio(p, p.cmd->stdin_mode, p.pin, 0, true);
    child_stdio(p, p.cmd->stdout_mode, p.pout, 1, false);
    child_stdio(p, p.cmd->stderr_mode, p.perr, 2, false);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.cmd->kill_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p, errno);
        // If the parent died before the prctl, no death signal would come. A changed parent pid
        // shows that, and the child leaves without running the program.
        if (::getppid() != p.parent) ::_exit(127);
    }
    if (p.cmd->new_process_group) ::setpgid(0, 0);
    // Done before the exec, so a relative program path with a slash is looked up from cwd, not
    // from the parent's folder.
    if (p.cwd && ::chdir(p.cwd) != 0) child_fail(p, errno);
    if (p.envp)
        ::execve(p.prog, p.argv, p.envp);
    else
        ::execv(p.prog, p.argv);
    child_fail(p, errno);
}

std::expected<Child, std::string> spawn_here(const Command& cmd) {
    if (cmd.argv.empty()) return std::unexpected("commande vide");
    // A child that closes its input must not kill us with SIGPIPE when we write to it.
    static const bool sigpipe_ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;
    const bool given_path = cmd.argv[0].find('/') != std::string::npos;
    std::optional<fs::path> program;
    if (given_path) {
        program = fs::path(cmd.argv[0]);
    } else {
        program = find_in_path(cmd.argv[0]);
        if (!program) return std::unexpected(cmd.argv[0] + " : programme introuvable");
    }

    // Everything the child needs is prepared before it starts.
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    if (cmd.env) {
        for (const auto& [k, v] : *cmd.env) env_strings.push_back(k + "=" + v);
        // Pointers are taken only once env_strings is full: growing it could move the strings and
        // leave earlier pointers dangling.
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> args = cmd.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string prog = program->string();
    std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

    int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1}, pexec[2] = {-1, -1};
    // Closes what is still held; a descriptor closed earlier is set to -1 so that it is not closed
    // twice.
    auto close_all = [&] {
        for (int* p : {pin, pout, perr, pexec})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) ::close(p[i]);
    };
    if ((cmd.stdin_mode == Stdio::Pipe && ::pipe2(pin, O_CLOEXEC) != 0) ||
        (cmd.stdout_mode == Stdio::Pipe && ::pipe2(pout, O_CLOEXEC) != 0) ||
        (cmd.stderr_mode == Stdio::Pipe && ::pipe2(perr, O_CLOEXEC) != 0) ||
        ::pipe2(pexec, O_CLOEXEC) != 0) {
        int e = errno;
        close_all();
        return std::unexpected(std::string("pipe : ") + std::strerror(e));
    }
    ChildPlan plan;
    plan.cmd = &cmd;
    plan.pin = pin;
    plan.pout = pout;
    plan.perr = perr;
    plan.exec_error = pexec[1];
    plan.parent = ::getpid();
    plan.prog = prog.c_str();
    plan.argv = argv.data();
    plan.envp = cmd.env ? envp.data() : nullptr;
    plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
    // The child shares our memory until it executes, and this thread waits for that: no copy of
    // the page tables of a process this large, which would stall every one of its threads. No
    // signal may run one of our handlers in it meanwhile. ThreadSanitizer cannot follow a child
    // on our memory: its builds give the child a copy instead, with the same set-up.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
#if LUMOVA_THREAD_SANITIZER
    pid_t pid = ::fork();
    if (pid == 0) child_main(&plan);
#else
    // The child runs on this buffer, starting at its top because the stack grows down. CLONE_VFORK
    // holds this thread until the child executes or exits, so the buffer, the plan and the strings
    // it points to outlive their use.
    std::vector<char> stack(child_stack_bytes);
    pid_t pid =
        ::clone(child_main, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
#endif
    const int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        close_all();
        return std::unexpected(cmd.argv[0] + " : " + std::strerror(clone_errno));
    }
    ::close(pexec[1]);
    pexec[1] = -1;
    int child_errno = 0;
    ssize_t n;
    // Our write end is closed by now, so the read ends either with the child's error number or,
    // when a successful exec has closed the last write end, with 0 bytes.
    while ((n = ::read(pexec[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    ::close(pexec[0]);
    pexec[0] = -1;
    // The exec or a step before it failed. The child is reaped here, since no Child will be
    // returned to do it. A given path yields only the system's text, ending in (os error 2) for
    // ENOENT; a searched name is put in front of the text.
    if (n > 0) {
        int st;
        ::waitpid(pid, &st, 0);
        close_all();
        if (given_path) return std::unexpected(os_error_text(child_errno));
        return std::unexpected(cmd.argv[0] + " : " + std::strerror(child_errno));
    }
    // The child's ends must go: a write end held here would keep our reads from reaching end of
    // file, and the read end of its input would hide from a writer that the child has gone.
    if (pin[0] >= 0) ::close(pin[0]);
    if (pout[1] >= 0) ::close(pout[1]);
    if (perr[1] >= 0) ::close(perr[1]);
    return ChildAccess::make(pid, pin[1], pout[0], perr[0]);
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process(Command cmd, std::string_view input,
                                                      std::chrono::milliseconds limit) {
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    auto child = spawn_process(cmd);
    if (!child) return std::unexpected(child.error());
    ProcessOutput result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    // Made non-blocking because a child stuck on writing its output does not read its input: a
    // blocking write of a large input could then hang both sides.
    int in = child->stdin_fd();
    ::fcntl(in, F_SETFL, O_NONBLOCK);
    if (input.empty()) child->close_stdin();
    int out = child->stdout_fd(), err = child->stderr_fd();
    bool out_open = true, err_open = true;
    char buf[65536];
    // Ends when both outputs have been closed, by the child and by whatever inherited them, or at
    // the deadline. Output gathered until then stays in result.
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            child->kill(SIGKILL);
            break;
        }
        pollfd fds[3];
        int nfds = 0;
        if (out_open) fds[nfds++] = {out, POLLIN, 0};
        if (err_open) fds[nfds++] = {err, POLLIN, 0};
        if (child->stdin_fd() >= 0) fds[nfds++] = {child->stdin_fd(), POLLOUT, 0};
        // The cap of one second keeps a long limit within poll's int; the loop works out what is
        // left and waits again.
        int r = ::poll(fds, static_cast<nfds_t>(nfds),
                       static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        for (int i = 0; i < nfds; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == child->stdin_fd()) {
                ssize_t w = ::write(fds[i].fd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // An error such as EPIPE means the child takes no more input: the rest is given up
                // as if written, and reading goes on.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written >= input.size()) child->close_stdin();
                continue;
            }
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == out ? result.out : result.err)
                    .append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (fds[i].fd == out ? out_open : err_open) = false;
            }
        }
    }
    // Closed before the wait, so a child still blocked on a full pipe or on its input gets an
    // error or end of file instead of waiting for us.
    child->close_pipes();
    result.status = child->wait();
    return result;
}

}  // namespace lumova::util
