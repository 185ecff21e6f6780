/*
 * Starts a llama-server child on a loopback port, waits until it answers over HTTP, and kills it.
 * launch_server does the setup in order: log folder, port, key, log files, then the spawn, whose
 * arguments and environment come from the small functions above it. The ServerProcess it returns
 * owns the child; wait_server_healthy polls that child without taking it, while kill_server
 * consumes it. stop_engine_server does the same for the process held in the shared Engine, under
 * its mutex. Failures come back as values carrying a text, not as exceptions thrown here.
 */
#include "llm/server/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "i18n/translate.hpp"
#include "llm/engine/engine.hpp"
#include "llm/server/machine.hpp"
#include "log/log.hpp"
#include "util/clock.hpp"
#include "util/encoding.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"

namespace lumova::llm {

namespace fs = std::filesystem;

// Bounds are inclusive and tested from the largest down: 24.0 gives 32768, 23.9 gives 16384, and 0
// (memory unreadable) ends at 8192.
unsigned ctx_size_for(double ram_gb) {
    if (ram_gb >= 24.0) return 32768;
    if (ram_gb >= 12.0) return 16384;
    return 8192;
}

std::vector<std::string> server_arguments(const fs::path& model, std::uint16_t port,
                                          unsigned ctx_size, unsigned threads,
                                          const std::optional<fs::path>& module) {
    std::vector<std::string> a = {"--model",    model.string(),
                                  "--host",     "127.0.0.1",
                                  "--port",     std::to_string(port),
                                  "--ctx-size", std::to_string(ctx_size),
                                  "--parallel", "1",
                                  "--threads",  std::to_string(threads),
                                  "--jinja",    "--no-webui",
                                  "--swa-full", "--cache-ram",
                                  "512"};
    // Without a module the option is left out altogether, so the server starts for text alone.
    if (module) {
        a.push_back("--mmproj");
        a.push_back(module->string());
    }
    for (const char* s : {"--batch-size", "128", "--ubatch-size", "128"}) a.push_back(s);
    return a;
}

util::Environment server_environment(const util::Environment& inherited, const std::string& key) {
    util::Environment env;
    for (const auto& [k, v] : inherited) {
        // An inherited LLAMA_ARG_* would add options the launch left out (a module, a key file).
        if (k.starts_with("LLAMA_ARG_") || k == "LLAMA_API_KEY") continue;
        env.emplace(k, v);
    }
    // Set after the copy, so the child sees exactly one key, the one passed in, whatever the
    // parent's environment held.
    env["LLAMA_API_KEY"] = key;
    return env;
}

fs::path llama_dir() { return util::resource_dir() / "llama"; }

std::expected<std::uint16_t, std::string> choose_free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::unexpected(util::os_error_text(errno));
    // errno is saved before close(), which may overwrite it, so the text describes the call that
    // failed.
    auto fail = [&] {
        int e = errno;
        ::close(s);
        return std::unexpected(util::os_error_text(e));
    };
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free port at bind(); getsockname() below reads back which
    // one. The socket is closed before returning so that the child can bind the port itself.
    addr.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
    if (::listen(s, 128) != 0) return fail();
    socklen_t len = sizeof addr;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail();
    ::close(s);
    return ntohs(addr.sin_port);
}

std::expected<std::string, std::string> make_api_key() {
    auto bytes = util::try_random_bytes(api_key_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    return util::hex_encode(*bytes);
}

// Kind::Setup is used only when the log folder cannot be had; every later failure is Kind::Launch.
// Nothing is running when an error is returned, and each error path closes the descriptors opened
// so far.
std::expected<ServerProcess, LaunchFailure> launch_server(
    const fs::path& model, const std::optional<fs::path>& module_path) {
    using K = LaunchFailure::Kind;
    const fs::path dir = llama_dir();
    auto log_dir = log::ensure_log_dir();
    if (!log_dir) return std::unexpected(LaunchFailure{K::Setup, log_dir.error()});
    const fs::path log_path = *log_dir / server_log_name;

    std::optional<fs::path> module;
    // A module path that does not exist is dropped without an error, and the server starts without
    // --mmproj.
    if (module_path && ::access(module_path->c_str(), F_OK) == 0) module = module_path;

    auto port = choose_free_port();
    if (!port) return std::unexpected(LaunchFailure{K::Launch, port.error()});
    auto key = make_api_key();
    if (!key) return std::unexpected(LaunchFailure{K::Launch, key.error()});

    std::error_code ec;
    // Must come before the open below, whose O_TRUNC would erase the previous run's log. The
    // rename replaces an older backup, so one earlier log is kept; its error is ignored.
    fs::rename(log_path, *log_dir / server_log_backup_name, ec);  // usually: no log yet

    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) return std::unexpected(LaunchFailure{K::Launch, util::os_error_text(errno)});
    {
        auto t = util::clock().local_now();
        char header[96];
        int n = std::snprintf(header, sizeof header,
                              "lumova : llama-server lancé le %04d-%02d-%02d %02d:%02d:%02d\n",
                              t.year, t.month, t.day, t.hour, t.minute, t.second);
        // Best effort: a header that cannot be written does not stop the launch.
        if (n > 0) (void)!::write(log_fd, header, static_cast<std::size_t>(n));
    }
    // The duplicate shares the file offset of log_fd, so the header, stdout and stderr follow one
    // another instead of overwriting each other. The minimum of 3 keeps it clear of the standard
    // descriptors.
    int out_fd = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 3);
    if (out_fd < 0) {
        int e = errno;
        ::close(log_fd);
        return std::unexpected(LaunchFailure{K::Launch, util::os_error_text(e)});
    }

    const fs::path program = dir / "llama-server";
    util::Command cmd;
    cmd.argv.push_back(program.string());
    for (auto& a :
         server_arguments(model, *port, ctx_size_for(ensure_ram_gb()), thread_count(), module))
        cmd.argv.push_back(std::move(a));
    cmd.env = server_environment(util::current_environment(), *key);
    cmd.cwd = dir;
    cmd.stdin_mode = util::Stdio::Null;
    cmd.stdout_mode = util::Stdio::Fd;
    cmd.stdout_fd = out_fd;
    cmd.stderr_mode = util::Stdio::Fd;
    cmd.stderr_fd = log_fd;
    cmd.kill_with_parent = true;
    // The parent's two log descriptors are closed right after this call, whether or not it
    // succeeded.
    auto child = util::spawn_process(cmd);
    ::close(out_fd);
    ::close(log_fd);
    if (!child) {
        return std::unexpected(LaunchFailure{
            K::Launch,
            i18n::translate_with_args("Impossible de lancer {program} : {error}",
                                      {{"program", program.string()}, {"error", child.error()}})});
    }
    return ServerProcess{std::move(*child), *port, std::move(*key)};
}

// One attempt, with no retry. A refused connection, a timeout, a redirect (not followed) and a
// status such as 503 all give false, so the caller can simply ask again.
bool health_probe(std::uint16_t port) {
    util::HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    req.total_timeout = health_probe_timeout;
    req.connect_timeout = health_probe_timeout;
    req.follow_redirects = false;
    req.max_body_bytes = health_answer_bytes;
    auto resp = util::http_request(req);
    return resp && resp->status >= 200 && resp->status < 300;
}

std::expected<void, std::string> wait_server_healthy(ServerProcess& server,
                                                     const HealthWait& wait) {
    // A steady clock keeps the limit unaffected by changes of the system time. The limit is tested
    // only between rounds, so a probe and a sleep already begun can run past it; a limit of zero
    // fails without probing.
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before the probe, so a child that died while loading is reported at once with
        // its status instead of using up the whole limit.
        if (auto status = server.child.try_wait_status()) {
            return std::unexpected(
                i18n::translate_with_args("llama-server s'est arrêté au démarrage ({status})",
                                          {{"status", status->describe()}}));
        }
        if (health_probe(server.port)) return {};
        std::this_thread::sleep_for(wait.step);
    }
    return std::unexpected(
        std::string(i18n::translate("Le modèle n'a pas fini de se charger à temps")));
}

// Takes the server by value, so the caller gives it up. SIGKILL cannot be caught, so the child
// gets no chance to delay its end, and wait() comes last to collect it.
void kill_server(ServerProcess server) {
    server.child.kill(SIGKILL);
    server.child.close_pipes();
    server.child.wait();
}

bool stop_engine_server(Engine& engine) {
    {
        // Held through the kill and the wait, so another thread that takes this mutex finds either
        // the running process or none.
        std::lock_guard lock(engine.process_mutex);
        if (engine.process) {
            kill_server(std::move(*engine.process));
            // Moving out of an optional leaves it engaged; without the reset it would still seem
            // to hold a server.
            engine.process.reset();
        }
    }
    // Reads and clears the flag in one atomic step, even when no process was present, so a second
    // call in a row gives false.
    return engine.audio_module_loaded.exchange(false);
}

}  // namespace lumova::llm
