/*
 * Notices a local server that has died or hangs and brings it back, within a limit on restarts.
 * check_server_exit deals with a child that has exited, engine_watchdog with one that fails two
 * health probes; both set an Error and call restart_engine, which spawns a start unless the
 * settings or the budget forbid it. The sleep watch's timer and ensure_local_engine trigger these
 * checks, while wait_engine_ready spawns a start directly and polls the status. Process-wide flags
 * keep the watchdog and the sleep watch to one instance each, and process_mutex guards the
 * server's slot.
 */
#include "llm/engine/supervision.hpp"

#include <thread>

#include "i18n/translate.hpp"
#include "llm/engine/start.hpp"
#include "llm/server/machine.hpp"
#include "llm/server/server.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

namespace lumova::llm {

namespace {

// Set by restart_engine while a start runs. It is consumed with an exchange, so one deferred
// restart is carried out once, however many calls set it.
std::atomic<bool> pending_restart{false};

// Exactly 7.0 passes. A removed engine is refused before the memory is even asked for.
bool engine_allowed(const settings::Settings& s) {
    return !s.local_removed && ensure_ram_gb() >= 7.0 &&
           s.engine_mode != settings::EngineMode::Remote;
}

// A `then` later than `now` gives 0, where the unsigned subtraction would wrap to a huge age:
// since(250, 100) is 150, since(100, 250) is 0.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

constexpr std::string_view not_installed_text =
    "L'IA locale n'est pas installée : télécharge-la depuis les réglages de lumova.";
constexpr std::string_view stopped_text = "L'IA locale s'est arrêtée : elle redémarre.";
constexpr std::string_view hung_text = "L'IA locale ne répondait plus : elle redémarre.";

// A start's failure text may be a library's alone ("Permission denied", a transfer error): the
// caller's message says it is the local AI that could not start. The supervision's own texts
// already say so.
std::string start_failure_text(const std::string& message) {
    if (message == tr(stopped_text) || message == tr(hung_text)) return message;
    return i18n::translate_with_args("L'IA locale n'a pas pu démarrer ({error}).",
                                     {{"error", message}});
}

// Holds the engine weakly: the chain ends with the engine (and a later engine gets its own).
struct SleepWatch {
    std::weak_ptr<EngineState> engine;
    // Wall time on purpose: on Linux the steady clock stands still during suspend and would hide
    // the sleep this watch looks for.
    std::chrono::system_clock::time_point last;
};

// Empty once the engine is gone or closed. The started flag is lowered at the same time so that a
// later engine can begin its own chain; the caller must then stop without scheduling another tick.
std::shared_ptr<EngineState> live(const std::weak_ptr<EngineState>& weak) {
    auto state = weak.lock();
    if (state && state->closed.load()) state.reset();
    if (!state) sleep_watch_started.store(false);
    return state;
}

// Each tick schedules the next one only after its checks have ended, so ticks do not overlap and
// `last` needs no lock.
void schedule_sleep_tick(std::shared_ptr<SleepWatch> w) {
    util::run_after(run_config().sleep_watch_period, [w] {
        if (!live(w->engine)) return;
        const auto now = util::clock().now();
        std::optional<std::int64_t> elapsed;
        if (now >= w->last)
            elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - w->last).count();
        w->last = now;
        // The checks may block briefly (a process question); off the worker pool.
        util::spawn_blocking_detached([w, elapsed] {
            // Checked again because the engine may have closed while the task waited for a thread.
            auto state = live(w->engine);
            if (!state) return;
            {
                // The block drops this Engine before the next timer is set, so during the wait the
                // chain holds only the weak pointer.
                Engine engine(std::move(state));
                sleep_watch_tick(engine, elapsed);
            }
            schedule_sleep_tick(w);
        });
    });
}

}  // namespace

// Rounds down: 199 of 200 gives 99. An unknown total of 0 is divided as 1, so (0, 0) gives 0.
std::uint64_t percent_of(std::uint64_t downloaded, std::uint64_t total) {
    return downloaded * 100 / (total == 0 ? 1 : total);
}

std::string downloading_message(std::uint64_t downloaded, std::uint64_t total) {
    return i18n::translate_with_args("L'IA locale se télécharge encore ({percent} %).",
                                     {{"percent", std::to_string(percent_of(downloaded, total))}});
}

bool take_pending_restart() { return pending_restart.exchange(false); }

// Asks the child without waiting for it. False means there is no server or it still runs; true
// means the exit was handled here, and callers then skip their own checks.
bool check_server_exit(Engine& engine) {
    std::string status_text;
    {
        std::lock_guard lock(engine.process_mutex);
        if (!engine.process) return false;
        auto status = engine.process->child.try_wait_status();
        if (!status) return false;
        status_text = status->describe();
        kill_server(std::move(*engine.process));
        // With the slot emptied under the lock, a second caller finds no process and the same exit
        // is reported once.
        engine.process.reset();
    }
    log::log_line("IA locale : llama-server arrêté (" + status_text + "), relance");
    log::log_line("cause de l'erreur modele/arret : " + status_text);
    if (engine.host.record_error_event) engine.host.record_error_event("modele", "arret");
    engine.audio_module_loaded.store(false);
    // Set before the restart: if the budget refuses it, the Error stays and ensure_local_engine
    // tries again later.
    set_engine_status(engine, EngineStatus::error(tr(stopped_text)));
    restart_engine(engine);
    return true;
}

// Returns without probing when the engine is not Ready, is starting, is serving a request or has
// no server. `record_check_time` is false for the sleep watch, which leaves the idle timer of
// ensure_local_engine alone.
void spawn_engine_watchdog(Engine& engine, bool record_check_time) {
    if (current_engine_status(engine).kind != EngineStatus::Kind::Ready) return;
    if (engine.starting.load()) return;
    if (local_requests_running.load() != 0) return;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(engine.process_mutex);
        if (!engine.process) return;
        port = engine.process->port;
    }
    // Claimed after the other conditions, so their early returns have nothing to release;
    // engine_watchdog clears it on its way out.
    if (watchdog_running.exchange(true)) return;
    if (record_check_time) last_watchdog_check_ms.store(now_ms());
    track_engine_task([state = engine.shared_state(), port] {
        Engine engine(state);
        engine_watchdog(engine, port);
    });
}

// The caller must have set watchdog_running. The port tells whether the server being judged is
// still the one that was probed.
void engine_watchdog(Engine& engine, std::uint16_t port) {
    struct Clear {
        ~Clear() { watchdog_running.store(false); }
    } clear;
    if (engine.closed() || health_probe(port)) return;
    // One failed probe is not enough: the server gets watchdog_retry, 2 seconds by default, to
    // answer again.
    std::this_thread::sleep_for(run_config().watchdog_retry);
    if (engine.closed() || health_probe(port)) return;
    {
        std::lock_guard lock(engine.process_mutex);
        if (!engine.process || engine.process->port != port) return;  // replaced meanwhile
    }
    // A request may have begun during the pause; the server is then left to it.
    if (local_requests_running.load() != 0) return;
    // A server that has exited also fails both probes. This branch gives it the text and the event
    // of an exit instead of those of a hang.
    if (check_server_exit(engine)) return;
    log::log_line("IA locale : llama-server ne répond plus, relance");
    if (engine.host.record_error_event) engine.host.record_error_event("modele", "bloque");
    stop_engine_server(engine);
    set_engine_status(engine, EngineStatus::error(tr(hung_text)));
    restart_engine(engine);
}

void restart_engine(Engine& engine) {
    if (engine.closed()) return;
    const auto s = settings::load_settings();
    if (!engine_allowed(s)) return;
    // The running start would ignore a new one and then report Ready over the failure: the
    // restart waits for its end and spends no budget meanwhile.
    if (engine.starting.load()) {
        pending_restart.store(true);
        // The start may have ended before the mark was set: then this call goes on itself.
        if (engine.starting.load() || !pending_restart.exchange(false)) return;
    }
    auto& r = restart_instants();
    {
        std::lock_guard lock(r.mutex);
        const auto now = std::chrono::steady_clock::now();
        // Ages are cut to whole seconds: 599.9 s counts as 599 and stays, 600 s is dropped. The
        // window is thus a full ten minutes.
        std::erase_if(r.instants, [&](auto t) {
            return std::chrono::duration_cast<std::chrono::seconds>(now - t).count() > 599;
        });
        // The fourth restart within the window is refused and not queued; another call has to ask
        // again. Refusals are not recorded, so they do not lengthen the wait.
        if (r.instants.size() >= restart_budget) {
            log::log_line("IA locale : " + std::to_string(r.instants.size()) +
                          " relances en 10 min, la suivante attendra");
            return;
        }
        r.instants.push_back(now);
    }
    spawn_engine_start(engine);
}

void spawn_sleep_watch_once(Engine& engine) {
    if (sleep_watch_started.exchange(true)) return;
    schedule_sleep_tick(
        std::make_shared<SleepWatch>(SleepWatch{engine.shared_state(), util::clock().now()}));
}

// The exit check comes first because a dead server needs no probe. With the defaults, a gap of
// 31,000 ms is an ordinary tick, while one of 600,000 ms exceeds the 90,000 threshold and starts
// the watchdog.
void sleep_watch_tick(Engine& engine, std::optional<std::int64_t> elapsed_ms) {
    if (check_server_exit(engine)) return;
    if (elapsed_ms && *elapsed_ms > run_config().sleep_threshold.count()) {
        log::log_line("IA locale : sortie de veille, vérification");
        spawn_engine_watchdog(engine, false);
    }
}

// Works from the stored status and leaves the probes to a separate task, so the caller does not
// wait for them.
void ensure_local_engine(Engine& engine) {
    const auto s = settings::load_settings();
    const auto status = current_engine_status(engine);
    if (status.kind == EngineStatus::Kind::Error) {
        if (engine_allowed(s)) {
            log::log_line("IA locale en erreur : relance en arrière-plan");
            restart_engine(engine);
        }
        return;
    }
    if (check_server_exit(engine)) return;
    const std::uint64_t now = now_ms();
    // Both ages must reach 60 seconds: a server used 20 seconds ago is not probed, and neither is
    // one checked 20 seconds ago.
    if (since(now, last_local_use_ms.load()) >= idle_probe_ms &&
        since(now, last_watchdog_check_ms.load()) >= idle_probe_ms)
        spawn_engine_watchdog(engine, true);
}

std::expected<void, std::string> wait_engine_ready(Engine& engine) {
    auto status = current_engine_status(engine);
    switch (status.kind) {
        case EngineStatus::Kind::Missing:
            return std::unexpected(tr(not_installed_text));
        case EngineStatus::Kind::Downloading:
            return std::unexpected(downloading_message(status.downloaded, status.total));
        case EngineStatus::Kind::Ready:
            return {};
        default:
            break;
    }
    // An Error read before a start of ours has ended may be the previous failure.
    const std::uint64_t starts_before = finished_starts();
    // Also called while the status is Starting; the extra task then finds the flag taken and
    // leaves. This path spends no restart budget.
    spawn_engine_start(engine);
    const auto deadline = std::chrono::steady_clock::now() + run_config().ready_limit;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(tr("L'IA locale met trop de temps à démarrer."));
        std::this_thread::sleep_for(run_config().ready_poll);
        // Read before the status. In the opposite order, a start ending between the two reads
        // could pair the old Error with the new count.
        const bool a_start_ended = finished_starts() > starts_before;
        status = current_engine_status(engine);
        switch (status.kind) {
            case EngineStatus::Kind::Starting:
                break;
            case EngineStatus::Kind::Ready:
                return {};
            case EngineStatus::Kind::Missing:
                return std::unexpected(tr(not_installed_text));
            case EngineStatus::Kind::Downloading:
                return std::unexpected(downloading_message(status.downloaded, status.total));
            case EngineStatus::Kind::Error:
                // Until a start has ended, the Error may be the previous one, so the loop keeps
                // polling.
                if (a_start_ended) return std::unexpected(start_failure_text(status.message));
                break;
        }
    }
}

}  // namespace lumova::llm
