/*
 * Turns speed samples into the one record kept in the settings, tied to a model and to a machine
 * identifier. New samples are merged with those still recent enough, the list is cut to its
 * maximum, and each figure becomes the median of the samples that have it. A record from another
 * model or machine is ignored when reading and adds nothing to a merge. Saving merges again inside
 * the settings store's update.
 */
#include "llm/engine/speed_record.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "llm/engine/engine.hpp"
#include "llm/server/machine.hpp"

namespace lumova::llm {

// Whole gigabytes absorb small differences in the reported memory: 15.6 with 8 cores gives
// "16go-8c". Ties go to the even number, so 15.5 and 16.5 both give 16.
std::string machine_identifier_for(double ram_gb, unsigned cores) {
    // nearbyint rounds in the default mode: to nearest, ties to even.
    long gb = std::lrint(std::nearbyint(ram_gb));
    return std::to_string(gb) + "go-" + std::to_string(cores) + "c";
}

// Computed once, so each comparison in this process uses the same identifier.
const std::string& machine_identifier() {
    static const std::string id = machine_identifier_for(ensure_ram_gb(), thread_count());
    return id;
}

std::optional<settings::LocalSpeed> get_valid_local_speed(const settings::Settings& s) {
    if (!s.local_speed || s.local_speed->model != speed_model_name) return std::nullopt;
    // A record without a machine name is accepted here, but count_speed_samples and the merge
    // require the exact identifier.
    if (s.local_speed->machine.empty() || s.local_speed->machine == machine_identifier())
        return s.local_speed;
    return std::nullopt;
}

std::size_t count_speed_samples(const settings::Settings& s) {
    auto v = get_valid_local_speed(s);
    if (!v || v->machine != machine_identifier()) return 0;
    // Only samples with a write speed count, as no record can be built without one; a load time
    // alone adds nothing.
    return static_cast<std::size_t>(std::count_if(
        v->samples.begin(), v->samples.end(), [](const auto& x) { return x.write.has_value(); }));
}

std::optional<double> median_of_positive(std::vector<double> values) {
    // NaN must go before the sort, since it breaks the ordering that std::sort relies on. Zero and
    // negative figures are dropped as well: 0, 10, 20 and 40 give 20.
    std::erase_if(values, [](double v) { return !std::isfinite(v) || v <= 0.0; });
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    auto n = values.size();
    if (n % 2 == 1) return values[n / 2];
    const double a = values[n / 2 - 1], b = values[n / 2];
    // Two large figures would add up to infinity, which the settings file cannot hold (the whole
    // record would no longer read): those are halved before they are added.
    const double sum = a + b;
    const double middle = std::isfinite(sum) ? sum * 0.5 : a * 0.5 + b * 0.5;
    if (!std::isfinite(middle)) return std::nullopt;
    return middle;
}

// Expects the oldest sample first, as the cut is made at the front. Writes of 10, 14 and 12 with a
// single load of 3 give 12 tokens per second, a load of 3 seconds and no read speed.
std::optional<settings::LocalSpeed> rebuild_local_speed(std::vector<settings::SpeedSample> samples,
                                                        std::uint64_t measured_at_ms) {
    if (samples.size() > max_speed_samples)
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<long>(samples.size() - max_speed_samples));
    // Takes a pointer to the field, so one loop serves all three figures. A sample without the
    // field is skipped, not counted as zero.
    auto collect = [&](auto member) {
        std::vector<double> v;
        for (const auto& s : samples)
            if ((s.*member)) v.push_back(*(s.*member));
        return v;
    };
    auto write = median_of_positive(collect(&settings::SpeedSample::write));
    // The write speed is the one required figure: without it there is no record, whatever loads or
    // reads exist.
    if (!write) return std::nullopt;
    settings::LocalSpeed r;
    r.model = std::string(speed_model_name);
    r.machine = machine_identifier();
    r.tokens_per_second = *write;
    r.read_tokens_per_second = median_of_positive(collect(&settings::SpeedSample::read));
    r.load_seconds = median_of_positive(collect(&settings::SpeedSample::load));
    r.samples = std::move(samples);
    r.measured_at_ms = measured_at_ms;
    return r;
}

settings::LocalSpeed clone_local_speed(const settings::LocalSpeed& s) { return s; }

// Samples are folded in one by one, each on the record the previous one produced. Returns whether
// the settings were changed.
bool merge_speed_samples(settings::Settings& s, const std::vector<settings::SpeedSample>& samples) {
    std::optional<settings::LocalSpeed> current = s.local_speed;
    bool changed = false;
    for (const auto& sample : samples) {
        if (!sample.write && !sample.read && !sample.load) continue;
        std::vector<settings::SpeedSample> list;
        // A record of another model or machine contributes no samples, but it is replaced only if
        // the new list can be rebuilt: a load time alone leaves it in place.
        if (current && current->model == speed_model_name &&
            current->machine == machine_identifier()) {
            for (const auto& old : current->samples) {
                // The subtraction is unsigned, so an old sample dated after the new one, as when
                // the clock was set back, gets age 0 instead of a huge number that would discard
                // it.
                std::uint64_t age = sample.at_ms > old.at_ms ? sample.at_ms - old.at_ms : 0;
                if (age <= max_sample_age_ms) list.push_back(old);
            }
        }
        list.push_back(sample);
        if (auto r = rebuild_local_speed(std::move(list), sample.at_ms)) {
            current = std::move(r);
            changed = true;
        }
    }
    if (changed) s.local_speed = std::move(current);
    return changed;
}

void record_speed_sample(const std::vector<settings::SpeedSample>& samples) {
    // Nothing is written when the samples change nothing.
    {
        // Tried on a throwaway copy first; its merged result is not what gets saved.
        settings::Settings probe = settings::load_settings();
        if (!merge_speed_samples(probe, samples)) return;
    }
    // The merge itself runs inside the store's one locked load-change-save, so a setting
    // changed meanwhile is kept. A failed save is ignored.
    (void)settings::update_settings(
        [&](settings::Settings& s) { merge_speed_samples(s, samples); });
}

}  // namespace lumova::llm
