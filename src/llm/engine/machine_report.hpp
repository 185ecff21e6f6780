#pragma once
// The re-measurement of the machine's speed record (the report itself is routing's).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "llm/engine/engine.hpp"
#include "settings/settings.hpp"

namespace lumova::llm {

inline constexpr std::uint64_t remeasure_rounds = 5;
inline constexpr int remeasure_attempts = 20;
inline constexpr std::size_t kept_load_samples = 3;

std::optional<settings::LocalSpeed> rebuild_after_remeasure(
    const std::optional<settings::LocalSpeed>& current,
    const std::vector<settings::SpeedSample>& fresh);
void emit_measure_progress(Engine& engine, std::uint64_t done, std::uint64_t total);
// The payload of one step of the re-measurement.
nlohmann::ordered_json measure_progress_json(std::uint64_t done, std::uint64_t total);

// Blocking: the command's body, which then reports the new record. Its texts are translated.
std::expected<void, std::string> remeasure_machine(Engine& engine);

}  // namespace lumova::llm
