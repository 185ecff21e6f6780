#pragma once
// The settings page's report of the machine's speed record, and its re-measurement.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "llm/engine/engine.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"

namespace lumova::llm {

inline constexpr std::uint64_t remeasure_rounds = 5;
inline constexpr int remeasure_attempts = 20;
inline constexpr std::size_t kept_load_samples = 3;

struct MachineReport {
    std::optional<double> read_tokens_per_second;
    std::optional<double> write_tokens_per_second;
    std::optional<double> load_seconds;
    std::uint64_t samples = 0;
    std::uint64_t min_samples = 5;
    std::optional<std::uint64_t> measured_at_ms;
    bool fast = false;
    std::optional<std::uint32_t> remeasure_seconds;
    std::vector<routing::SkillReport> skills;
};

// x × 10 rounded half away from zero, over 10.
double round_one_decimal(double x);
MachineReport build_machine_report(const settings::Settings& s);
// The same with the RAM figure given (the report's verdict needs it).
MachineReport build_machine_report(const settings::Settings& s, double ram_gb);
nlohmann::ordered_json serialize_machine_report(const MachineReport& r);

std::optional<settings::LocalSpeed> rebuild_after_remeasure(
    const std::optional<settings::LocalSpeed>& current,
    const std::vector<settings::SpeedSample>& fresh);
void emit_measure_progress(Engine& engine, std::uint64_t done, std::uint64_t total);

// Blocking: the command's body. Its texts are translated.
std::expected<MachineReport, std::string> remeasure_machine(Engine& engine);

}  // namespace lumova::llm
