#pragma once
// Keeping the local engine alive: the exit check, the watchdog of a hung server, the restart
// budget, the sleep watch, the summon's check and the wait every local request makes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "llm/engine/engine.hpp"

namespace lumova::llm {

inline constexpr std::size_t restart_budget = 3;
inline constexpr std::chrono::seconds restart_window{600};
inline constexpr std::uint64_t idle_probe_ms = 60000;

// True when the server child had exited (a restart was asked for).
bool check_server_exit(Engine& engine);
// Starts one watchdog when the engine is Ready, idle and has a server.
void spawn_engine_watchdog(Engine& engine, bool record_check_time);
// Blocking: two probes, then a stop and a restart when the same server still hangs.
void engine_watchdog(Engine& engine, std::uint16_t port);
// A restart within the budget (deferred until the end of a running start).
void restart_engine(Engine& engine);
// Takes the restart that waited for the running start to end.
bool take_pending_restart();

// The sleep watch: one chain of timers per process.
void spawn_sleep_watch_once(Engine& engine);
// One tick: `elapsed_ms` is the wall time since the last tick (none when it went backwards).
void sleep_watch_tick(Engine& engine, std::optional<std::int64_t> elapsed_ms);

// The summon's check; never sleeps.
void ensure_local_engine(Engine& engine);

// Blocking: success once Ready, else the French reason.
std::expected<void, std::string> wait_engine_ready(Engine& engine);
std::string downloading_message(std::uint64_t downloaded, std::uint64_t total);
std::uint64_t percent_of(std::uint64_t downloaded, std::uint64_t total);

}  // namespace lumova::llm
