#include "fakes/ready_engine/ready_engine.hpp"

#include <thread>

#include "llm/download/model_files.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/machine.hpp"
#include "llm/server/server.hpp"
#include "settings/settings.hpp"

namespace lumova::fakes {

namespace {

// The predicate is tested before the deadline, so a condition that already holds succeeds even
// with a zero limit. It runs every 5 ms on the calling thread.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// The first call in the process decides; later values are ignored. For 16.0 the text reports 16 *
// 1024 * 1024 = 16777216 kB.
void fix_machine_memory(double ram_gb) {
    static std::once_flag once;
    std::call_once(once, [ram_gb] {
        const auto kb = static_cast<unsigned long long>(ram_gb * 1024 * 1024);
        llm::set_machine_text_source([kb](const std::string& path) -> std::optional<std::string> {
            if (path == "/proc/meminfo") return "MemTotal:       " + std::to_string(kb) + " kB\n";
            if (path == "/proc/cpuinfo")
                return std::string("processor\t: 0\nphysical id\t: 0\ncpu cores\t: 4\n\n");
            // The counters never change, so two readings taken apart show no difference.
            if (path == "/proc/stat") return std::string("cpu  100 0 100 800 0 0 0 0 0 0\n");
            return std::nullopt;
        });
        (void)llm::ensure_ram_gb();
    });
}

// These values outlive an Engine object, so the fixture resets them on both construction and
// destruction to keep one test's leftovers out of the next.
void reset_engine_globals() {
    llm::set_phase(llm::EnginePhase::Error);
    llm::local_requests_running.store(0);
    llm::last_local_use_ms.store(0);
    llm::last_watchdog_check_ms.store(0);
    llm::watchdog_running.store(false);
    llm::background_measure_running.store(false);
    llm::machine_measure_running.store(false);
    {
        auto& r = llm::restart_instants();
        std::lock_guard lock(r.mutex);
        r.instants.clear();
    }
    (void)llm::take_pending_restart();
    llm::lock_warm_prompts()->clear();
}

// The active file table changes only sizes and hashes, so the built-in names remain valid for the
// files on disk.
std::filesystem::path ReadyEngine::main_model_name() {
    return llm::builtin_model_files().main.name;
}
std::filesystem::path ReadyEngine::main_model_path() const {
    return home.models_dir() / main_model_name();
}
std::filesystem::path ReadyEngine::module_path() const {
    return home.models_dir() / "audio" / llm::builtin_model_files().module.name;
}

ReadyEngine::ReadyEngine(ReadyEngineOptions options) : fake(options.install) {
    fix_machine_memory(options.ram_gb);
    reset_engine_globals();
    // The sleep watch of the process is started by its own tests only.
    llm::sleep_watch_started.store(true);
    auto& c = llm::run_config();
    // Starts again from the defaults, so no setting of an earlier test remains in the shared
    // configuration.
    c = llm::EngineRunConfig{};
    c.health.step = std::chrono::milliseconds(20);
    c.health.limit = std::chrono::seconds(20);
    c.ready_poll = std::chrono::milliseconds(20);
    c.download_poll = std::chrono::milliseconds(20);
    c.background_wait_step = std::chrono::milliseconds(10);
    c.start_settle_poll = std::chrono::milliseconds(10);
    c.measure_start_poll = std::chrono::milliseconds(10);
    c.watchdog_retry = std::chrono::milliseconds(200);
    c.cpu_idle = [] { return false; };
    // Captures this, so the hook must not outlive the fixture; the destructor replaces the
    // configuration for that reason. It counts the round and leaves the running flag down.
    c.background_measure = [this](llm::Engine&) {
        background_measures.fetch_add(1);
        llm::background_measure_running.store(false);
    };
    auto files = llm::builtin_model_files();
    // Both files written below hold six bytes ("modele" and "module"). The built-in hashes belong
    // to other content, so they are cleared.
    files.main.size = 6;
    files.main.sha256.clear();
    files.module.size = 6;
    files.module.sha256.clear();
    llm::set_active_model_files(files);
    if (options.main_model) test::spit(main_model_path(), "modele");
    if (options.module) test::spit(module_path(), "module");
    (void)settings::update_settings(
        [&](settings::Settings& s) { s.onboarded = options.onboarded; });
    engine = std::make_unique<llm::Engine>(recorder.host());
    // A start that fails or times out does not stop the construction, which can take up to the
    // default limit of 30 s.
    if (options.start) start_and_wait();
}

ReadyEngine::~ReadyEngine() {
    // Tasks may still use the engine and this object, so they are given time to finish, and again
    // after the stop. The engine can be null here if the test dropped it.
    wait_until([] { return llm::engine_tasks_in_flight() == 0; }, std::chrono::seconds(30));
    if (engine) llm::stop_engine_server(*engine);
    wait_until([] { return llm::engine_tasks_in_flight() == 0; }, std::chrono::seconds(30));
    llm::run_config() = llm::EngineRunConfig{};
    reset_engine_globals();
}

bool ReadyEngine::wait_idle(std::chrono::milliseconds limit) {
    // Both conditions count: starting may already be false while other engine tasks are still in
    // flight. The engine must exist.
    return wait_until(
        [this] { return !engine->starting.load() && llm::engine_tasks_in_flight() == 0; }, limit);
}

bool ReadyEngine::start_and_wait(std::chrono::milliseconds limit) {
    llm::spawn_engine_start(*engine);
    if (!wait_idle(limit)) return false;
    // False therefore means either that the wait ran out or that the engine settled in another
    // state.
    return llm::current_engine_status(*engine).kind == llm::EngineStatus::Kind::Ready;
}

std::vector<nlohmann::json> ReadyEngine::chat_bodies() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : fake.requests()) {
        if (r.value("path", "") != "/v1/chat/completions") continue;
        // A body that does not parse becomes a discarded value and keeps its place, so the indexes
        // still follow the order of the requests.
        out.push_back(nlohmann::json::parse(r.value("body", "{}"), nullptr, false));
    }
    return out;
}

std::uint16_t ReadyEngine::port() const {
    // The engine's own tasks can change process, so it is read under its mutex; without a server
    // the port is 0.
    std::lock_guard lock(engine->process_mutex);
    return engine->process ? engine->process->port : 0;
}

int ReadyEngine::server_pid() const {
    std::lock_guard lock(engine->process_mutex);
    // Test for 0 before passing this to kill(), where 0 addresses the caller's whole process
    // group.
    return engine->process ? engine->process->child.pid() : 0;
}

}  // namespace lumova::fakes
