#pragma once
// A local engine for tests: a private data folder, small model files on disk (the module
// optional), the llama-server stand-in installed, a recording host, short engine waits, and a
// start run to Ready with its warm-up finished. The background speed rounds are only counted.
// The machine's memory is fixed (by the first fixture of the process) so the engine is allowed.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "fakes/engine_host/recording_host.hpp"
#include "fakes/llama_server/fake_llama.hpp"
#include "llm/engine/engine.hpp"
#include "llm/support.hpp"

namespace lumova::fakes {

struct ReadyEngineOptions {
    bool module = false;     // the audio and image module on disk (the launch gets --mmproj)
    bool main_model = true;  // the main model on disk
    bool install = true;     // llama/llama-server present
    double ram_gb = 16.0;    // the machine's memory, for the first fixture of the process
    bool start = true;       // run a start to Ready in the constructor
    bool onboarded = true;
};

class ReadyEngine {
public:
    explicit ReadyEngine(ReadyEngineOptions options = {});
    ~ReadyEngine();
    ReadyEngine(const ReadyEngine&) = delete;
    ReadyEngine& operator=(const ReadyEngine&) = delete;

    test::DataHome home;
    FakeLlama fake;
    RecordingHost recorder;
    std::unique_ptr<llm::Engine> engine;  // a test may drop it early
    std::atomic<int> background_measures{0};

    // Spawns a start and waits (bounded) until no start runs and the status is Ready.
    bool start_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits (bounded) until no start runs.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The stand-in's chat requests, in order (each with its parsed body).
    std::vector<nlohmann::json> chat_bodies() const;
    std::uint16_t port() const;
    int server_pid() const;

    static std::filesystem::path main_model_name();
    std::filesystem::path main_model_path() const;
    std::filesystem::path module_path() const;
};

// Fixes the memory figure the process sees (before its first use).
void fix_machine_memory(double ram_gb);
// Resets the process-wide engine values between tests.
void reset_engine_globals();

}  // namespace lumova::fakes
