#pragma once
// The local engine's process-wide state: the one `Engine` (the running server, the last status,
// the start flags), the values next to it (phase, foreground request count, watch counter,
// timestamps, RAM figure, warm prompts) and the status the pages see.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/server/server_process.hpp"
#include "util/event_sink.hpp"

namespace lumova::llm {

// Size of the main model file, the figure the status shows before anything else is known.
inline constexpr std::uint64_t main_model_size = 3349516256ULL;

struct EngineStatus {
    enum class Kind { Missing, Downloading, Starting, Ready, Error };
    Kind kind = Kind::Missing;
    std::uint64_t downloaded = 0;  // Downloading
    std::uint64_t total = 0;       // Missing, Downloading
    std::string message;           // Error

    static EngineStatus missing(std::uint64_t total) { return {Kind::Missing, 0, total, {}}; }
    static EngineStatus downloading(std::uint64_t done, std::uint64_t total) {
        return {Kind::Downloading, done, total, {}};
    }
    static EngineStatus starting() { return {Kind::Starting, 0, 0, {}}; }
    static EngineStatus ready() { return {Kind::Ready, 0, 0, {}}; }
    static EngineStatus error(std::string message) {
        return {Kind::Error, 0, 0, std::move(message)};
    }
    bool operator==(const EngineStatus&) const = default;
};

enum class EnginePhase : std::uint8_t {
    Error = 0,
    Missing = 1,
    Downloading = 2,
    Starting = 3,
    Warming = 4,
    Ready = 5
};

// What the engine needs of the application; src/lib fills it, tests give recorders.
struct EngineHost {
    std::shared_ptr<util::EventSink> events;
    // Whether the bar window exists and is visible; none when the query failed (not visible).
    std::function<std::optional<bool>()> popup_visible;
    // Shows the bar in toast mode, for the toast whose event was just sent.
    std::function<void()> show_toast;
    // Queues a telemetry event with its properties.
    std::function<void(std::string_view event, nlohmann::ordered_json properties)> record_event;
    // Logs "erreur {area}/{detail}", queues the `erreur` event and, for known codes, a report.
    std::function<void(std::string_view area, std::string_view detail)> record_error_event;
    // Asks for a refresh of the signed-in account soon; returns at once.
    std::function<void()> account_refresh_debounced;
};

// What an engine is: shared by its owner and every task it started, so a task that outlives
// the owner still reads live state (and sees `closed`).
struct EngineState {
    explicit EngineState(EngineHost host) : host(std::move(host)) {}
    // Stops the server still held: nothing can reach it any more.
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    EngineHost host;

    std::mutex process_mutex;
    std::optional<ServerProcess> process;  // under process_mutex

    std::mutex status_mutex;
    std::optional<EngineStatus> status;  // under status_mutex

    // Lets one audio-module installation run at a time; held across its waits.
    std::timed_mutex audio_module_lock;
    std::atomic<bool> starting{false};
    std::atomic<bool> downloaded{false};
    std::atomic<bool> audio_module_loaded{false};
    // The owner is gone: tasks stop at their next step.
    std::atomic<bool> closed{false};
};

// A handle on an EngineState. The one the program (or a test) makes is the owner: its end closes
// the state. Tasks make handles of their own from `shared_state()`, which never close it.
class Engine {
public:
    explicit Engine(EngineHost host = {})
        : Engine(std::make_shared<EngineState>(std::move(host)), true) {}
    explicit Engine(std::shared_ptr<EngineState> state) : Engine(std::move(state), false) {}
    ~Engine() {
        if (owner_) state_->closed.store(true);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::shared_ptr<EngineState>& shared_state() const { return state_; }
    bool closed() const { return state_->closed.load(); }

private:
    Engine(std::shared_ptr<EngineState> state, bool owner)
        : state_(std::move(state)),
          owner_(owner),
          host(state_->host),
          process_mutex(state_->process_mutex),
          process(state_->process),
          status_mutex(state_->status_mutex),
          status(state_->status),
          audio_module_lock(state_->audio_module_lock),
          starting(state_->starting),
          downloaded(state_->downloaded),
          audio_module_loaded(state_->audio_module_loaded) {}

    std::shared_ptr<EngineState> state_;
    bool owner_;

public:
    EngineHost& host;
    std::mutex& process_mutex;
    std::optional<ServerProcess>& process;  // under process_mutex
    std::mutex& status_mutex;
    std::optional<EngineStatus>& status;  // under status_mutex
    std::timed_mutex& audio_module_lock;
    std::atomic<bool>& starting;
    std::atomic<bool>& downloaded;
    std::atomic<bool>& audio_module_loaded;
};

// Process-wide values next to the Engine.
extern std::atomic<std::uint8_t> engine_phase;
extern std::atomic<std::uint64_t> local_requests_running;
extern std::atomic<std::uint64_t> last_local_use_ms;
extern std::atomic<std::uint64_t> last_watchdog_check_ms;
extern std::atomic<bool> watchdog_running;
extern std::atomic<bool> sleep_watch_started;
extern std::atomic<bool> background_measure_running;
extern std::atomic<bool> machine_measure_running;
struct RestartInstants {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> instants;
};
RestartInstants& restart_instants();

EnginePhase current_phase();
void set_phase(EnginePhase phase);

// The engine watch: a counter that every foreground local request raises; background users
// drop their pass when it moves.
std::uint64_t engine_watch_value();
// Waits until the counter differs from `seen` or the limit passes; true when it changed.
bool wait_engine_watch_change(std::uint64_t seen, std::chrono::milliseconds limit);

// The stored status, or the one derived from the disk the first time.
EngineStatus current_engine_status(Engine& engine);
// Stores the status, applies its effects (log, phase, ready toast) and emits `engine-status`.
void set_engine_status(Engine& engine, EngineStatus status);
void emit_engine_status(Engine& engine, const EngineStatus& status);
std::string serialize_engine_status(const EngineStatus& status);
// Appends `"key":value` (with a leading comma unless the object is still empty).
void serialize_u64_entry(std::string& object, std::string_view key, std::uint64_t value);

// A foreground request on the local server: counted while the guard lives.
class LocalRequestGuard {
public:
    LocalRequestGuard();
    ~LocalRequestGuard();
    LocalRequestGuard(const LocalRequestGuard&) = delete;
    LocalRequestGuard& operator=(const LocalRequestGuard&) = delete;
    // The request completed: remember when the server was last used.
    void complete();

private:
    bool done_ = false;
};
[[nodiscard]] LocalRequestGuard begin_local_request();

// The machine's total memory in GiB, computed once.
double ensure_ram_gb();

// The hashes of the system prompts the running server has already read, under their lock.
struct WarmPromptsGuard {
    std::unique_lock<std::mutex> lock;
    std::set<std::uint64_t>* hashes;
    std::set<std::uint64_t>& operator*() const { return *hashes; }
    std::set<std::uint64_t>* operator->() const { return hashes; }
};
WarmPromptsGuard lock_warm_prompts();

inline constexpr std::chrono::seconds cpu_idle_window{1};
inline constexpr double cpu_idle_below_percent = 40.0;
// Whether the processor is idle enough for background work (below 40 % over one second).
// Blocking: about one second.
bool cpu_is_idle();
// Global usage in percent between two /proc/stat texts; none when unreadable.
std::optional<double> cpu_usage_between(std::string_view before, std::string_view after);

}  // namespace lumova::llm
