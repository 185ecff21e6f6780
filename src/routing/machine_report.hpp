#pragma once
// The settings page's report of the machine's speed record: its figures, the placement rules'
// verdict and the per-skill estimates.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "routing/placement.hpp"
#include "settings/settings.hpp"

namespace lumova::routing {

struct MachineReport {
    std::optional<double> read_tokens_per_second;
    std::optional<double> write_tokens_per_second;
    std::optional<double> load_seconds;
    std::uint64_t samples = 0;
    std::uint64_t min_samples = 5;
    std::optional<std::uint64_t> measured_at_ms;
    bool fast = false;
    std::optional<std::uint32_t> remeasure_seconds;
    std::vector<SkillReport> skills;
};

// x × 10 rounded half away from zero, over 10.
double round_one_decimal(double x);
// The RAM figure makes the report's verdict, the offline flag the skills' estimates.
MachineReport build_machine_report(const settings::Settings& s, double ram_gb, bool offline);
nlohmann::ordered_json serialize_machine_report(const MachineReport& r);

}  // namespace lumova::routing
