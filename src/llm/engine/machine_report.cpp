/*
 * Measures this machine's speed again on request and replaces the stored write and read figures,
 * while keeping a few earlier load times. The command claims a process-wide flag, waits for the
 * engine, runs its rounds one after the other with progress events, and saves only once all have
 * succeeded. A failure on the way therefore leaves the stored record as it was.
 */
#include "llm/engine/machine_report.hpp"

#include <thread>

#include "i18n/translate.hpp"
#include "llm/chat/benchmark.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/machine.hpp"
#include "util/page_names.hpp"

namespace lumova::llm {

namespace {

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

}  // namespace

// Earlier samples survive only as load times, so the write and read medians rest on the fresh
// rounds alone. With four old samples that have a load and five fresh ones, the last three loads
// and the five fresh samples go to the rebuild.
std::optional<settings::LocalSpeed> rebuild_after_remeasure(
    const std::optional<settings::LocalSpeed>& current,
    const std::vector<settings::SpeedSample>& fresh) {
    std::vector<settings::SpeedSample> kept;
    // Load times from another model or machine say nothing about this one, so none are kept.
    if (current && current->model == speed_model_name && current->machine == machine_identifier()) {
        for (const auto& s : current->samples) {
            if (!s.load) continue;
            settings::SpeedSample k;
            k.load = s.load;
            k.at_ms = s.at_ms;
            kept.push_back(k);
        }
        // Samples are appended as they are recorded, so erasing from the front drops the oldest.
        if (kept.size() > kept_load_samples)
            kept.erase(kept.begin(), kept.end() - kept_load_samples);
    }
    if (fresh.empty()) return std::nullopt;
    std::uint64_t latest = 0;
    // The record is dated by its newest fresh sample, whatever their order in the list.
    for (const auto& s : fresh) latest = std::max(latest, s.at_ms);
    kept.insert(kept.end(), fresh.begin(), fresh.end());
    return rebuild_local_speed(std::move(kept), latest);
}

void emit_measure_progress(Engine& engine, std::uint64_t done, std::uint64_t total) {
    if (engine.host.events)
        engine.host.events->emit(util::names::machine_measure, measure_progress_json(done, total));
}

nlohmann::ordered_json measure_progress_json(std::uint64_t done, std::uint64_t total) {
    return nlohmann::ordered_json{{"done", done}, {"total", total}};
}

std::expected<void, std::string> remeasure_machine(Engine& engine) {
    if (settings::load_settings().local_removed)
        return std::unexpected(tr("L'IA locale est supprimée : réinstalle-la pour mesurer ce PC."));
    // The exchange tests and claims in one step, so of two simultaneous calls only one goes on.
    if (machine_measure_running.exchange(true))
        return std::unexpected(tr("lumova mesure déjà ce PC."));
    // Declared after the claim, so a refused call does not clear the flag of the one that is
    // running, while each early return below does release it.
    struct Clear {
        ~Clear() { machine_measure_running.store(false); }
    } clear;
    if (auto ready = wait_engine_ready(engine); !ready) return std::unexpected(ready.error());
    while (engine.starting.load()) std::this_thread::sleep_for(run_config().measure_start_poll);
    // Progress counts finished rounds, so the page receives 0 of 5 first and 5 of 5 last.
    emit_measure_progress(engine, 0, remeasure_rounds);
    std::vector<settings::SpeedSample> fresh;
    for (std::uint64_t n = 1; n <= remeasure_rounds; ++n) {
        ChatEndpoint endpoint;
        {
            // Read again for each round, so a server restarted in between is reached on its
            // current port and key. The lock is released before the measurement.
            std::lock_guard lock(engine.process_mutex);
            if (!engine.process) return std::unexpected(tr("L'IA locale n'est pas encore prête."));
            endpoint = local_endpoint(engine.process->port, engine.process->api_key);
        }
        bool done = false;
        for (int attempt = 0; attempt < remeasure_attempts && !done; ++attempt) {
            auto round = run_background_attempt([&](const AbortPredicate& abort) {
                return measure_local_speed(endpoint, n, abort);
            });
            // An empty result costs one attempt and the round is tried again; an error from the
            // measurement itself ends the whole command.
            if (!round) continue;
            if (!*round) return std::unexpected(tr(round->error()));
            settings::SpeedSample s;
            s.write = (*round)->write;
            s.read = (*round)->read;
            s.at_ms = now_ms();
            fresh.push_back(s);
            emit_measure_progress(engine, n, remeasure_rounds);
            done = true;
        }
        if (!done)
            return std::unexpected(
                tr("La mesure a été interrompue : réessaie quand lumova est libre."));
    }
    // Rebuilt from the settings as they are at saving time, so load times recorded during the
    // rounds are taken into account.
    auto saved = settings::update_settings([&](settings::Settings& s) {
        auto rebuilt = rebuild_after_remeasure(s.local_speed, fresh);
        s.local_speed = std::move(rebuilt);
    });
    if (!saved) return std::unexpected(saved.error());
    // Emits without going through set_engine_status: the pages get an event, but the stored
    // status, the phase and the toast flag stay untouched.
    emit_engine_status(engine, EngineStatus::ready());
    machine_measure_running.store(false);
    return {};
}

}  // namespace lumova::llm
