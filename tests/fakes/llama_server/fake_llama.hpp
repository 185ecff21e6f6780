#pragma once
// Installs the llama-server stand-in as llama/llama-server under a temporary resource folder
// and scripts it through its control folder (tests/fakes/README.md). Sets LUMOVA_RESOURCE_DIR
// and LUMOVA_FAKE_LLAMA_DIR for the test process and its children; restores them when done.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::fakes {

class FakeLlama {
public:
    // `install` false leaves llama/ empty (a machine without the server).
    explicit FakeLlama(bool install = true);
    ~FakeLlama();
    FakeLlama(const FakeLlama&) = delete;
    FakeLlama& operator=(const FakeLlama&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path resource_dir() const { return root_ / "resources"; }
    std::filesystem::path llama_dir() const { return resource_dir() / "llama"; }
    std::filesystem::path control_dir() const { return root_ / "control"; }
    static std::filesystem::path binary();

    // process.json: load_ms, exit_after_ms, exit_code.
    void set_process(const nlohmann::json& keys);
    // One answer for the next chat request (queued in order).
    void push_answer(const nlohmann::json& answer);
    // Creates the release file an answer's hold_until waits for.
    void release(const std::string& name);

    std::optional<nlohmann::json> argv() const;
    std::optional<nlohmann::json> env() const;
    std::optional<std::string> cwd() const;
    std::optional<int> pid() const;
    std::vector<nlohmann::json> requests() const;
    std::vector<nlohmann::json> events() const;
    // Waits (bounded) until the control file exists.
    bool wait_for(const std::string& name, std::chrono::milliseconds limit) const;
    // Waits (bounded) until `events()` holds one with this name.
    bool wait_for_event(const std::string& name, std::chrono::milliseconds limit) const;

private:
    std::filesystem::path root_;
    int answers_ = 0;
    std::optional<std::string> old_resource_, old_control_;
};

}  // namespace lumova::fakes
