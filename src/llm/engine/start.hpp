#pragma once
// One start of the local engine, from a missing model to a warmed-up server, and the way every
// background user of the server gives way to the user's requests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "llm/chat/client.hpp"
#include "llm/engine/engine.hpp"
#include "llm/server/server.hpp"
#include "llm_wire/chat.hpp"

namespace lumova::llm {

// Process-wide knobs of the engine tasks; tests shorten them.
struct EngineRunConfig {
    HealthWait health;
    std::chrono::milliseconds background_wait_step{100};
    std::chrono::milliseconds sleep_watch_period{30000};
    std::chrono::milliseconds sleep_threshold{90000};
    std::chrono::milliseconds watchdog_retry{2000};
    std::chrono::milliseconds ready_poll{250};
    std::chrono::milliseconds ready_limit{180000};
    std::chrono::milliseconds download_poll{500};
    std::chrono::milliseconds download_wait_limit{3600000};
    std::chrono::milliseconds start_settle_poll{100};
    std::chrono::milliseconds measure_start_poll{200};
    std::chrono::seconds request_limit{300};
    // Empty: cpu_is_idle.
    std::function<bool()> cpu_idle;
    // Empty: measure_speed_in_background with its own defaults.
    std::function<void(Engine&)> background_measure;
};
EngineRunConfig& run_config();

inline constexpr const char* measurement_content =
    "Écris les nombres de un à trente en toutes lettres, séparés par des virgules, sans rien "
    "d'autre.";
inline constexpr const char* warm_up_sample_text = "Bonjour Madame,\n\nMerci.\n\nCordialement";
inline constexpr const char* warm_up_instruction = "Bonjour.";
inline constexpr int warm_up_attempts = 20;

ChatOptions measurement_options();
ChatOptions warm_up_options();

// Runs `request` with an abort predicate that turns true when a foreground request starts.
// None: abandoned (a request ran or started; the request was dropped).
template <class F>
auto run_background_attempt(F&& request) -> std::optional<decltype(request(AbortPredicate{}))>;
// The shared steps, for the template.
void wait_while_requests_run();
bool requests_running();

// The start task on the blocking pool; returns at once. It holds the engine's state and stops
// early once the owner is gone.
void spawn_engine_start(Engine& engine);
// The task body: one effective start at a time.
void start_engine(Engine& engine);
std::expected<void, std::string> engine_supervisor(Engine& engine);
// The warm-up prompts, in order: one per skill of the registry, then the free request.
std::vector<std::vector<ChatMessage>> build_warm_prompts();
// Adds the hash of a prompt whose first message is the system one to the warm set.
void remember_warm_prompt(const std::vector<ChatMessage>& messages);
std::uint64_t warm_prompt_hash(std::string_view system_content);

// Start tasks that ran to their end (not those that found another start running).
std::uint64_t finished_starts();
// Engine tasks of this module still running (tests wait for none before resetting the
// process-wide values).
std::uint64_t engine_tasks_in_flight();
void track_engine_task(std::function<void()> body);

template <class F>
auto run_background_attempt(F&& request) -> std::optional<decltype(request(AbortPredicate{}))> {
    wait_while_requests_run();
    const std::uint64_t seen = engine_watch_value();
    if (requests_running()) return std::nullopt;
    auto moved = std::make_shared<std::atomic<bool>>(false);
    AbortPredicate should_abort = [seen, moved] {
        if (engine_watch_value() != seen) moved->store(true);
        return moved->load();
    };
    auto result = request(should_abort);
    if (moved->load()) return std::nullopt;
    return result;
}

}  // namespace lumova::llm
