/*
 * Runs a private PulseAudio server from a generated script and plays queued samples into its pipe
 * source at real time. The constructor points PULSE_SERVER at the new socket, polls with pactl
 * until the server answers, and only then starts the writer thread. feed() and that thread share
 * the queue and its read position under mutex_. The destructor stops the thread before it kills
 * the server and removes the directory both use.
 */
#include "fakes/pulse/private_pulse.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace lumova::fakes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tied to the rate in the server script and to the 30 ms step in writer(): 480 / 16000 = 0.03 s.
// Change the three together.
constexpr std::size_t kBlock = 480;  // 30 ms at 16 kHz

}  // namespace

PrivatePulse::PrivatePulse() {
    // A write into the pipe of a killed server must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/lumova-pulse.XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    // The mode is narrowed to 0700 afterwards because create_directories follows the umask, and
    // this directory also serves as XDG_RUNTIME_DIR.
    fs::create_directories(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    const fs::path fifo = dir_ / "mic.fifo";
    const fs::path socket = dir_ / "native";
    {
        // The inner scope closes the stream, so the script is completely on disk before the server
        // is spawned.
        std::ofstream script(dir_ / "server.pa");
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket="
               << socket.string() << "\n"
               << "load-module module-cli-protocol-unix socket=" << (dir_ / "cli").string() << "\n"
               << "load-module module-null-sink sink_name=lumova_private_sink\n"
               << "load-module module-pipe-source source_name=" << pipe_source
               << " file=" << fifo.string()
               << " format=float32le rate=16000 channels=1"
                  " source_properties=device.description=Micro_privé\n"
               << "set-default-source " << pipe_source << "\n";
    }
    // When nothing was set, saved_server_ stays empty and the destructor removes the variable
    // instead of restoring it.
    if (const char* s = std::getenv("PULSE_SERVER")) saved_server_ = s;
    util::Command cmd;
    cmd.argv = {"pulseaudio",
                "-n",
                "--daemonize=no",
                "--exit-idle-time=-1",
                "--disallow-exit=0",
                "--use-pid-file=no",
                "--system=false",
                "-F",
                (dir_ / "server.pa").string()};
    // Nothing of the session's own server or bus (reached through the display too): a second
    // daemon on the same bus finds its name taken and stops.
    auto env = util::without(
        util::current_environment(),
        {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "PULSE_COOKIE", "DISPLAY", "WAYLAND_DISPLAY"});
    env["PULSE_RUNTIME_PATH"] = (dir_ / "runtime").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    env["HOME"] = dir_.string();
    cmd.env = env;
    cmd.kill_with_parent = true;
    const int log = ::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    cmd.stdout_mode = cmd.stderr_mode = util::Stdio::Fd;
    cmd.stdout_fd = cmd.stderr_fd = log;
    auto child = util::spawn_process(cmd);
    // The child has its own copy of the log descriptor, so ours can go.
    if (log >= 0) ::close(log);
    if (!child) return;
    child_ = std::move(*child);
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    // The sleeps add up to at most 5 s (200 times 25 ms), plus the time pactl takes. A server that
    // has already exited ends the wait at once. pactl() names no server itself, so PULSE_SERVER
    // has to be set before this loop.
    for (int i = 0; i < 200 && !ready_; ++i) {
        if (child_->try_wait()) break;
        ready_ = !pactl({"info"}).empty();
        if (!ready_) std::this_thread::sleep_for(25ms);
    }
    if (ready_) {
        writer_ = std::thread([this] { writer(); });
    } else {
        std::ifstream in(dir_ / "server.log");
        std::fprintf(stderr, "the private sound server did not start:\n%s\n",
                     std::string((std::istreambuf_iterator<char>(in)), {}).c_str());
    }
}

PrivatePulse::~PrivatePulse() {
    quit_ = true;
    // The thread sees quit_ after at most about one block, then closes the pipe.
    if (writer_.joinable()) writer_.join();
    if (child_) {
        // A test may have left the server frozen with SIGSTOP.
        child_->kill(SIGCONT);
        child_->kill(SIGKILL);
        child_->wait();
    }
    if (saved_server_)
        ::setenv("PULSE_SERVER", saved_server_->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// An empty string covers a failed launch, a non-zero status and the 5 s limit as well as a run
// without output, so callers can take only non-empty text as proof of success.
std::string PrivatePulse::pactl(const std::vector<std::string>& args) const {
    util::Command cmd;
    cmd.argv = {"pactl"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    auto out = util::run_process(cmd, {}, 5s);
    return out && out->status == 0 ? out->out : std::string();
}

std::string PrivatePulse::cli(const std::string& command) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "cli").string();
    // The path has 28 characters, well within sun_path; snprintf also guarantees the terminating
    // zero.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The end of the input ends the session ("exit" would end the server itself).
        const std::string line = command + "\n";
        (void)::write(fd, line.data(), line.size());
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        // A silent server is given up after 50 polls of 100 ms, about 5 s. Normally the read of
        // zero bytes ends the loop earlier, and whatever was collected is returned.
        pollfd p{fd, POLLIN, 0};
        // Bounded: the server closes the connection once it has read everything.
        for (int i = 0; i < 50 && ::poll(&p, 1, 100) >= 0; ++i) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    return out;
}

void PrivatePulse::feed(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
}

// Played samples stay in queue_ and queue_at_ moves past them. With 1000 samples fed, two blocks
// bring queue_at_ to 960 and 40 are pending; the third block takes those 40 and adds 440 zeros.
std::size_t PrivatePulse::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() - queue_at_;
}

void PrivatePulse::signal(int sig) {
    if (child_) child_->kill(sig);
}

void PrivatePulse::writer() {
    const fs::path fifo = dir_ / "mic.fifo";
    int fd = -1;
    // The server creates the pipe when it loads the source; it may take a moment.
    for (int i = 0; i < 200 && fd < 0 && !quit_; ++i) {
        // A non-blocking open for writing fails while the pipe does not exist or has no reader
        // yet, hence the retries for about 2 s. The flag also keeps later writes from blocking, so
        // a frozen server cannot hold up the destructor's join.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    if (fd < 0) return;
    auto next = std::chrono::steady_clock::now();
    std::vector<float> block(kBlock);
    while (!quit_) {
        {
            // Held for the copy alone, so feed() and pending() never wait for the write or the
            // sleep.
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < kBlock; ++i)
                block[i] = queue_at_ < queue_.size() ? queue_[queue_at_++] : 0.0f;
        }
        // A full or vanished pipe (server frozen or gone) drops the block: real time goes on.
        (void)::write(fd, block.data(), block.size() * sizeof(float));
        // Advances from the previous deadline, not from the current time, so small delays do not
        // add up and a late block is caught up.
        next += 30ms;
        std::this_thread::sleep_until(next);
    }
    ::close(fd);
}

}  // namespace lumova::fakes
