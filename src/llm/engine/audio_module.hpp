#pragma once
// The audio and image module fetched when a local dictation first needs it, with the server
// restarted to load it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "llm/engine/engine.hpp"

namespace lumova::llm {

inline constexpr std::chrono::milliseconds module_progress_interval{250};

// Where the steps are told: a notice line (empty clears it) and the final error.
struct ModuleSink {
    std::function<void(std::string)> notice;
    std::function<void(std::string)> error;
};

// Million bytes, rounded down: "557" for 557368064.
std::string module_size_figure(std::uint64_t bytes);

struct ModuleProgressThrottle {
    std::chrono::steady_clock::time_point instant;
    std::string size;
};
void notify_module_download_progress(ModuleProgressThrottle& state, std::uint64_t downloaded,
                                     std::uint64_t total, const ModuleSink& sink);

// Blocking: true once the module is on disk and loaded by a ready server.
bool ensure_audio_module(Engine& engine, const ModuleSink& sink);

}  // namespace lumova::llm
