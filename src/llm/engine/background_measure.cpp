/*
 * Measures the local model's speed in spaced rounds until enough samples are recorded, yielding to
 * foreground work. Each round is a delayed timer that hands over to a blocking thread, which runs
 * the measure and then either schedules the next round or stops the task. A busy machine or a
 * failed measure only postpones the work, while a closed engine, a missing server process or
 * enough samples ends it.
 */
#include "llm/engine/background_measure.hpp"

#include <memory>
#include <thread>

#include "llm/chat/benchmark.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/server/machine.hpp"
#include "settings/settings.hpp"
#include "util/runtime.hpp"

namespace lumova::llm {

// Round 0 gets the first delay, rounds 1 to slow_rounds_from - 1 the early one, and later rounds
// the late one.
std::chrono::milliseconds background_round_delay(std::uint64_t round) {
    if (round == 0) return first_round_delay;
    if (round < slow_rounds_from) return early_round_delay;
    return late_round_delay;
}

namespace {

// Holds the engine weakly between rounds: the rounds end with the engine.
struct Task {
    std::weak_ptr<EngineState> engine;
    BackgroundMeasureOptions options;
    std::uint64_t round = 0;
};

void schedule(std::shared_ptr<Task> task);

void stop(const std::shared_ptr<Task>& task) {
    // Cleared before the callback, which therefore already sees the measure as stopped.
    background_measure_running.store(false);
    if (task->options.on_stop) task->options.on_stop();
}

// One round; false when the task stops.
bool run_round(Engine& engine, Task& task) {
    if (engine.closed()) return false;
    if (count_speed_samples(settings::load_settings()) >= min_speed_samples) return false;
    {
        auto s = settings::load_settings();
        if (s.engine_mode == settings::EngineMode::Local || local_requests_running.load() != 0 ||
            machine_measure_running.load())
            return true;
    }
    bool idle = task.options.cpu_idle ? task.options.cpu_idle() : cpu_is_idle();
    if (!idle) return true;
    ChatEndpoint endpoint;
    {
        // Held only while the port and key are copied, so the lock is free during the wait and the
        // measure.
        std::lock_guard lock(engine.process_mutex);
        if (!engine.process) return false;
        endpoint = local_endpoint(engine.process->port, engine.process->api_key);
    }
    while (local_requests_running.load() != 0) std::this_thread::sleep_for(foreground_wait_step);
    // Read before the counter is checked again: a request already running shows in the counter, a
    // later change in this value.
    const auto seen = engine_watch_value();
    if (local_requests_running.load() != 0) return true;
    // A foreground request that begins meanwhile drops the round and its connection.
    auto result = measure_local_speed(endpoint, now_ms(), [seen, &engine] {
        return engine.closed() || engine_watch_value() != seen;
    });
    // Tested before the watch value, because closing ends the task whereas a change only drops
    // this round.
    if (engine.closed()) return false;
    if (engine_watch_value() != seen || !result) return true;
    settings::SpeedSample sample;
    sample.write = result->write;
    sample.read = result->read;
    sample.at_ms = now_ms();
    record_speed_sample({sample});
    emit_engine_status(engine, EngineStatus::ready());
    return true;
}

void schedule(std::shared_ptr<Task> task) {
    auto delay = task->options.delay ? task->options.delay(task->round)
                                     : background_round_delay(task->round);
    util::run_after(delay, [task] {
        // Counted even when the round is skipped, so a busy machine also moves on to the later
        // delays.
        task->round += 1;
        util::spawn_blocking_detached([task] {
            bool more = false;
            // The strong reference lasts for this round only; if the engine is already gone,
            // `more` stays false and the task stops.
            if (auto state = task->engine.lock()) {
                Engine engine(std::move(state));
                more = run_round(engine, *task);
            }
            if (more)
                schedule(task);
            else
                stop(task);
        });
    });
}

}  // namespace

void measure_speed_in_background(Engine& engine, BackgroundMeasureOptions options) {
    auto task = std::make_shared<Task>(Task{engine.shared_state(), std::move(options), 0});
    schedule(std::move(task));
}

}  // namespace lumova::llm
