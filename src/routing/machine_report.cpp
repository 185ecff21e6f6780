/*
 * Gathers the machine's speed record into one report and writes it as JSON. build_machine_report
 * shows the figures of any valid record, but gives a verdict and a remeasuring time only from a
 * trusted one, which needs enough write samples. The per-skill estimates come from placement.cpp.
 */
#include "routing/machine_report.hpp"

#include <cmath>
#include <limits>

#include "llm/engine/speed_record.hpp"

namespace lumova::routing {

namespace {

// A missing figure becomes null, so its key is still present in the JSON.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

double round_one_decimal(double x) { return std::round(x * 10.0) / 10.0; }

MachineReport build_machine_report(const settings::Settings& s, double ram_gb, bool offline) {
    MachineReport r;
    const auto v = llm::get_valid_local_speed(s);
    const auto trusted = trusted_local_speed(s);
    if (v) {
        if (v->read_tokens_per_second)
            r.read_tokens_per_second = round_one_decimal(*v->read_tokens_per_second);
        r.write_tokens_per_second = round_one_decimal(v->tokens_per_second);
        if (v->load_seconds) r.load_seconds = round_one_decimal(*v->load_seconds);
        r.measured_at_ms = v->measured_at_ms;
    }
    r.samples = llm::count_speed_samples(s);
    r.min_samples = llm::min_speed_samples;
    const RequestSize probe{420, 35, 35, 120, 0};
    // Without the trusted test, local_too_slow would judge the default speeds instead of measured
    // ones. The limits are about 3.7 s of reading and 11.9 s in total.
    r.fast = trusted && !local_too_slow(s, probe, ram_gb, 26.0 / 7.0, 83.0 / 7.0);
    if (trusted) {
        const double read = trusted->read_tokens_per_second.value_or(100.0);
        // At 12 tokens written and 200 read per second: 5 x (4 + 2.07) = 30.35, so 30 s. A speed
        // of zero gives infinity, which the clamp below turns into the largest 32-bit value.
        double e = std::round(5.0 * (48.0 / trusted->tokens_per_second + 414.0 / read));
        constexpr double max = std::numeric_limits<std::uint32_t>::max();
        if (std::isnan(e) || e < 0) e = 0;
        r.remeasure_seconds =
            e >= max ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(e);
    }
    r.skills = build_skill_reports(s, offline);
    return r;
}

nlohmann::ordered_json serialize_machine_report(const MachineReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["readTokensPerSecond"] = or_null(r.read_tokens_per_second);
    j["writeTokensPerSecond"] = or_null(r.write_tokens_per_second);
    j["loadSeconds"] = or_null(r.load_seconds);
    j["samples"] = r.samples;
    j["minSamples"] = r.min_samples;
    j["measuredAtMs"] = or_null(r.measured_at_ms);
    j["fast"] = r.fast;
    j["remeasureSeconds"] = or_null(r.remeasure_seconds);
    j["skills"] = nlohmann::ordered_json::array();
    for (const auto& s : r.skills) j["skills"].push_back(serialize_skill_report(s));
    return j;
}

}  // namespace lumova::routing
