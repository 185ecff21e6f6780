#pragma once
// The llama-server child from launch to stop: arguments from the machine and the disk, a fresh
// port and key per run (the key only in the child's environment), its own log beside the app log,
// the health wait, and SIGKILL stops. The child dies with the program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "llm/server/server_process.hpp"
#include "util/process.hpp"

namespace lumova::llm {

class Engine;

inline constexpr std::string_view server_log_name = "llama-server.log";
inline constexpr std::string_view server_log_backup_name = "llama-server.log.1";
inline constexpr std::chrono::seconds health_wait_limit{120};
inline constexpr std::chrono::milliseconds health_wait_step{250};
inline constexpr std::chrono::seconds health_probe_timeout{3};
inline constexpr std::uint64_t health_answer_bytes = 64 << 10;
inline constexpr std::size_t api_key_bytes = 24;

struct LaunchFailure {
    enum class Kind { Setup, Launch };
    Kind kind;
    std::string message;
};

// --ctx-size for a total memory in GiB.
unsigned ctx_size_for(double ram_gb);

// The argument list after the executable (the key travels in LLAMA_API_KEY, never here).
std::vector<std::string> server_arguments(const std::filesystem::path& model, std::uint16_t port,
                                          unsigned ctx_size, unsigned threads,
                                          const std::optional<std::filesystem::path>& module);

// The child's environment: ours without any LLAMA_ARG_* or LLAMA_API_KEY, plus the run's key.
util::Environment server_environment(const util::Environment& inherited, const std::string& key);

// The llama folder of the resource directory and its executable.
std::filesystem::path llama_dir();

std::expected<ServerProcess, LaunchFailure> launch_server(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& module);

struct HealthWait {
    std::chrono::milliseconds limit = health_wait_limit;
    std::chrono::milliseconds step = health_wait_step;
};
// Blocking: until /health answers 2xx, the child exits, or the limit passes.
std::expected<void, std::string> wait_server_healthy(ServerProcess& server,
                                                     const HealthWait& wait = {});
bool health_probe(std::uint16_t port);
void kill_server(ServerProcess server);
// Takes and stops the running server; gives whether it had the audio and image module.
bool stop_engine_server(Engine& engine);

// A free loopback port chosen by the system, or the system error's text.
std::expected<std::uint16_t, std::string> choose_free_port();
// 24 random bytes as 48 lower-case hexadecimal characters.
std::expected<std::string, std::string> make_api_key();

}  // namespace lumova::llm
