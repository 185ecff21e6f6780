#pragma once
// How fast the local model runs on this machine: samples kept in the settings, bound to the
// model file and the machine, summarised by their medians.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace lumova::llm {

inline constexpr std::string_view speed_model_name = "gemma-4-E2B_q4_0-it.gguf";
inline constexpr std::size_t max_speed_samples = 15;
inline constexpr std::uint64_t max_sample_age_ms = 2'592'000'000ULL;  // 30 days
inline constexpr std::size_t min_speed_samples = 5;

// "16go-8c": RAM in GiB (ties to even) and physical cores; computed once per process.
const std::string& machine_identifier();
std::string machine_identifier_for(double ram_gb, unsigned cores);

std::optional<settings::LocalSpeed> get_valid_local_speed(const settings::Settings& s);
std::size_t count_speed_samples(const settings::Settings& s);
std::optional<double> median_of_positive(std::vector<double> values);
std::optional<settings::LocalSpeed> rebuild_local_speed(std::vector<settings::SpeedSample> samples,
                                                        std::uint64_t measured_at_ms);
settings::LocalSpeed clone_local_speed(const settings::LocalSpeed& s);

// Merges the samples into the record of the settings; true when the record changed.
bool merge_speed_samples(settings::Settings& s, const std::vector<settings::SpeedSample>& samples);
// The same on the stored settings, inside one locked load-change-save; saves only on a change
// and ignores a failed save.
void record_speed_sample(const std::vector<settings::SpeedSample>& samples);

}  // namespace lumova::llm
