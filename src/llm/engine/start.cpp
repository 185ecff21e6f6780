/*
 * Takes the local engine from its model files to a measured, warmed-up server. spawn_engine_start
 * runs start_engine on the blocking pool; start_engine lets one start through at a time with the
 * engine's starting flag and hands over to engine_supervisor, which fetches the files, launches
 * the server, waits for its health, stores the process in the engine and reports Ready.
 * Measurement and warm-up come after that, with the server already usable, so their requests go
 * through run_background_attempt and are dropped when a foreground request starts. Their timings
 * become speed samples in the settings. A restart asked for during a start is taken up at the end
 * of start_engine.
 */
#include "llm/engine/start.hpp"

#include <unistd.h>

#include <thread>

#include "i18n/translate.hpp"
#include "llm/download/fetch_models.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/background_measure.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/machine.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "skills/writer_context.hpp"
#include "util/encoding.hpp"
#include "util/runtime.hpp"

namespace lumova::llm {

namespace {

// Only grows. wait_engine_ready compares two readings of it to tell a fresh failure from an Error
// left by an earlier start.
std::atomic<std::uint64_t> finished_start_count{0};
std::atomic<std::uint64_t> tasks_in_flight{0};

using Clock = std::chrono::steady_clock;

// One non-streamed request on the local server, given up when a foreground request starts.
struct WholeOutcome {
    bool ok = false;  // 2xx with a JSON body
    nlohmann::json reply;
};

// No reply, a status outside 2xx and a body that is not JSON all come back as ok = false. Callers
// treat that as a finished attempt, unlike an abandoned one.
WholeOutcome post_whole(const ChatEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                        const ChatOptions& options, const AbortPredicate& should_abort) {
    // With the replace handler, invalid UTF-8 in a message becomes a replacement character; the
    // default handler would throw.
    auto body = build_chat_body(endpoint.remote, messages, options, false)
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto reply =
        post_chat_whole(endpoint, std::move(body), run_config().request_limit, should_abort);
    WholeOutcome out;
    if (!reply || reply->status < 200 || reply->status >= 300) return out;
    // Exceptions are off here, so a malformed body gives a discarded value instead of a throw.
    auto j = nlohmann::json::parse(reply->body, nullptr, false);
    if (j.is_discarded()) return out;
    out.ok = true;
    out.reply = std::move(j);
    return out;
}

// The pointer leads into `reply` and is valid only while that object lives unchanged.
const nlohmann::json* timings_object(const nlohmann::json& reply) {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find("timings");
    if (it == reply.end() || !it->is_object()) return nullptr;
    return &*it;
}

std::optional<double> number_at(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The write speed of a measurement reply: predicted_per_second with at least 16 tokens.
std::optional<double> measured_write(const nlohmann::json& reply) {
    const auto* t = timings_object(reply);
    if (!t) return std::nullopt;
    auto n = number_at(*t, "predicted_n");
    auto speed = number_at(*t, "predicted_per_second");
    if (!n || !speed || *n < 16) return std::nullopt;
    return speed;
}

// The read speed needs at least 200 processed prompt tokens: a reply with prompt_n 199 gives none,
// and its sample is then stored without a read speed.
std::optional<double> measured_read(const nlohmann::json& reply) {
    const auto* t = timings_object(reply);
    if (!t) return std::nullopt;
    auto n = number_at(*t, "prompt_n");
    auto speed = number_at(*t, "prompt_per_second");
    if (!n || !speed || *n < 200) return std::nullopt;
    return speed;
}

bool status_is_ready(Engine& engine) {
    std::lock_guard lock(engine.status_mutex);
    return engine.status && engine.status->kind == EngineStatus::Kind::Ready;
}

// A request of the start: also given up once the engine is gone.
AbortPredicate or_closed(const Engine& engine, const AbortPredicate& abort) {
    // The engine is captured by reference and must outlive the predicate; `abort` is copied.
    return [&engine, abort] { return engine.closed() || abort(); };
}

// Tests existence only, not whether the file can be read. A missing path counts as not on disk.
bool module_on_disk(const std::optional<std::filesystem::path>& module) {
    return module && ::access(module->c_str(), F_OK) == 0;
}

// Sends each warm-up prompt once so that the server has already processed it, and records one
// batch of speed samples after the first prompt. The write speeds and the startup time come from
// engine_supervisor; only the read speed is measured here.
void warm_up_server(Engine& engine, const ChatEndpoint& endpoint,
                    const std::vector<double>& write_speeds, double startup_seconds) {
    const auto prompts = build_warm_prompts();
    bool first = true;
    for (const auto& prompt : prompts) {
        if (engine.closed()) return;
        std::optional<double> read_speed;
        // Only an abandoned attempt is repeated, up to warm_up_attempts times. An answer ends the
        // loop even when it is an error, and that prompt is then not remembered as warm.
        for (int attempt = 0; attempt < warm_up_attempts && !engine.closed(); ++attempt) {
            auto outcome = run_background_attempt([&](const AbortPredicate& abort) {
                return post_whole(endpoint, prompt, warm_up_options(), or_closed(engine, abort));
            });
            if (!outcome) continue;  // given up for a foreground request: the same prompt again
            if (outcome->ok) {
                remember_warm_prompt(prompt);
                read_speed = measured_read(outcome->reply);
            }
            break;
        }
        // The samples are recorded after the first prompt only, even when it gave no read speed,
        // so a later interruption does not lose the startup time.
        if (!first) continue;
        first = false;
        const std::uint64_t at = now_ms();
        std::vector<settings::SpeedSample> samples;
        settings::SpeedSample s0;
        // Read and load go into the first sample alone, since each was measured once. Write speeds
        // {10, 12} give one sample with write 10, read and load, and a second with only write 12.
        if (!write_speeds.empty()) s0.write = write_speeds.front();
        s0.read = read_speed;
        s0.load = startup_seconds;
        s0.at_ms = at;
        samples.push_back(s0);
        for (std::size_t i = 1; i < write_speeds.size(); ++i) {
            settings::SpeedSample s;
            s.write = write_speeds[i];
            s.at_ms = at;
            samples.push_back(s);
        }
        record_speed_sample(samples);
        // The settings are read again because the user may have changed them during the start.
        // When the engine is removed, the mode is Remote or memory is under 7.0, the remaining
        // prompts are not sent.
        const auto st = settings::load_settings();
        if (st.local_removed || ensure_ram_gb() < 7.0 ||
            st.engine_mode == settings::EngineMode::Remote)
            break;
    }
}

}  // namespace

EngineRunConfig& run_config() {
    static EngineRunConfig c;
    return c;
}

ChatOptions measurement_options() {
    ChatOptions o;
    o.temperature = 0.0f;
    // 48 tokens leave room above the 16 that measured_write requires.
    o.max_tokens = 48;
    o.think = false;
    return o;
}

ChatOptions warm_up_options() {
    ChatOptions o;
    o.temperature = 0.0f;
    // One token is enough: the request is sent for the processing of its prompt, and measured_read
    // looks only at the prompt timings.
    o.max_tokens = 1;
    o.think = false;
    return o;
}

bool requests_running() { return local_requests_running.load() != 0; }

// Blocks the calling thread with no time limit, so it belongs on a pool thread.
void wait_while_requests_run() {
    while (requests_running()) std::this_thread::sleep_for(run_config().background_wait_step);
}

std::uint64_t finished_starts() { return finished_start_count.load(); }
std::uint64_t engine_tasks_in_flight() { return tasks_in_flight.load(); }

void track_engine_task(std::function<void()> body) {
    // Counted before the task is handed to the pool, so a reader never sees zero between this call
    // and the task's first step. The destructor of Done lowers the count even if the body throws.
    tasks_in_flight.fetch_add(1);
    util::spawn_blocking_detached([body = std::move(body)] {
        struct Done {
            ~Done() { tasks_in_flight.fetch_sub(1); }
        } done;
        body();
    });
}

void spawn_engine_start(Engine& engine) {
    // The task captures the shared state and builds its own Engine on it, because the caller's
    // object may be gone when the task runs.
    track_engine_task([state = engine.shared_state()] {
        Engine engine(state);
        start_engine(engine);
    });
}

void start_engine(Engine& engine) {
    struct Finished {
        bool counted = true;
        // Runs on each way out, including the early returns below. The status is set before this,
        // so a waiter that sees the count rise also finds the result of this start.
        ~Finished() {
            if (counted) finished_start_count.fetch_add(1);
        }
    } finished;
    if (engine.closed() || settings::load_settings().local_removed) return;
    if (current_engine_status(engine).kind == EngineStatus::Kind::Ready) return;
    // exchange returns the former value: true means another start holds the flag, and only the
    // holder may clear it.
    if (engine.starting.exchange(true)) {
        finished.counted = false;  // the running start decides
        return;
    }
    // A removal may have saved its mark while this start read the settings.
    if (settings::load_settings().local_removed) {
        engine.starting.store(false);
        return;
    }
    auto result = engine_supervisor(engine);
    if (!result) set_engine_status(engine, EngineStatus::error(result.error()));
    // The flag is cleared before the mark is taken, while restart_engine sets the mark before it
    // reads the flag again. Whichever comes last sees the other, so the restart is not lost, and
    // exchange gives it to one side only.
    engine.starting.store(false);
    // A server that died during this start asked for its restart meanwhile.
    if (take_pending_restart() && !engine.closed()) restart_engine(engine);
}

// An engine closed on the way counts as success, since nobody is left to tell; an error text
// becomes the Error status in start_engine.
std::expected<void, std::string> engine_supervisor(Engine& engine) {
    if (auto fetched = fetch_model_files(engine); !fetched) return fetched;
    if (engine.closed()) return {};
    auto dir = get_models_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto main_path = *dir / active_model_files().main.name;
    auto module = get_mmproj_path();
    if (!module) return std::unexpected(module.error());

    set_engine_status(engine, EngineStatus::starting());
    const std::optional<std::filesystem::path> module_path = *module;
    const bool with_module = module_on_disk(module_path);
    const auto launch_instant = Clock::now();
    auto report = [&](const std::string& text) {
        log::log_line("cause de l'erreur modele/demarrage : " + text);
        if (engine.host.record_error_event) engine.host.record_error_event("modele", "demarrage");
        return std::unexpected(text);
    };
    auto launched = launch_server(main_path, module_path);
    if (!launched) {
        // A Setup failure is returned as it is, without the log line and the error event that
        // report adds.
        if (launched.error().kind == LaunchFailure::Kind::Setup)
            return std::unexpected(launched.error().message);
        return report(launched.error().message);
    }
    ServerProcess server = std::move(*launched);
    // Until it is moved into the engine, the server belongs to this function alone, so a failed
    // health wait must stop it here.
    if (auto healthy = wait_server_healthy(server, run_config().health); !healthy) {
        kill_server(std::move(server));
        return report(healthy.error());
    }
    // Covers the launch and the health wait, but not the download. It becomes the load value of
    // the first sample.
    const double startup_seconds =
        std::chrono::duration<double>(Clock::now() - launch_instant).count();
    // Built now because port and key are read from `server`, which is moved away below.
    const ChatEndpoint endpoint = local_endpoint(server.port, server.api_key);
    {
        std::lock_guard lock(engine.process_mutex);
        // Nobody is left to use the new server: it is stopped, not left running.
        if (engine.closed()) {
            kill_server(std::move(server));
            return {};
        }
        // The former server is stopped before its slot is reused; otherwise it would run on with
        // no owner.
        if (engine.process) {
            kill_server(std::move(*engine.process));
            engine.process.reset();
        }
        engine.process = std::move(server);
    }
    engine.audio_module_loaded.store(with_module);
    // The new server has processed no prompt yet, so hashes from the former one would be wrong.
    // This must come before the warm-up, which fills the set again.
    lock_warm_prompts()->clear();
    // A start counts as a use, which holds back the idle probe of ensure_local_engine for the
    // first minute.
    last_local_use_ms.store(now_ms());
    spawn_sleep_watch_once(engine);
    // Ready is set before measuring, so wait_engine_ready lets requests through while the phase
    // still says Warming.
    set_engine_status(engine, EngineStatus::ready());
    set_phase(EnginePhase::Warming);

    // First measurement.
    std::vector<double> write_speeds;
    {
        const auto s = settings::load_settings();
        // Local mode measures nothing here. Otherwise, with 4 valid samples one pass runs whatever
        // the load; with 5 or more it runs only on an idle processor.
        int passes = 0;
        if (s.engine_mode != settings::EngineMode::Local) {
            if (count_speed_samples(s) < min_speed_samples)
                passes = 1;
            else
                passes = (run_config().cpu_idle ? run_config().cpu_idle() : cpu_is_idle()) ? 1 : 0;
        }
        const std::vector<ChatMessage> measurement{ChatMessage{"user", measurement_content, {}}};
        // An abandoned measurement is not repeated; write_speeds then stays empty and the first
        // sample has no write speed.
        for (int i = 0; i < passes; ++i) {
            auto outcome = run_background_attempt([&](const AbortPredicate& abort) {
                return post_whole(endpoint, measurement, measurement_options(),
                                  or_closed(engine, abort));
            });
            if (outcome && outcome->ok)
                if (auto w = measured_write(outcome->reply)) write_speeds.push_back(*w);
        }
    }

    warm_up_server(engine, endpoint, write_speeds, startup_seconds);
    if (engine.closed()) return {};

    // A server that died meanwhile left its Error: no Ready over it.
    if (status_is_ready(engine)) {
        set_phase(EnginePhase::Ready);
        emit_engine_status(engine, EngineStatus::ready());
    }
    // The settings are loaded again to count the samples the warm-up has just added. The running
    // flag is claimed only when samples are still short.
    if (count_speed_samples(settings::load_settings()) < min_speed_samples &&
        !background_measure_running.exchange(true)) {
        if (run_config().background_measure)
            run_config().background_measure(engine);
        else
            measure_speed_in_background(engine);
    }
    return {};
}

// A skill whose prompt cannot be built is left out without stopping the others, so the result may
// be shorter than the registry.
std::vector<std::vector<ChatMessage>> build_warm_prompts() {
    const auto writer = skills::load_writer_context();
    std::vector<std::vector<ChatMessage>> out;
    auto list = skills::load_skills();
    for (const auto& skill : *list) {
        skills::Request r;
        r.skill = skill.name;
        r.text = warm_up_sample_text;
        r.writer = writer;
        if (auto built = skills::build_skill_prompt(r, true)) out.push_back(std::move(*built));
    }
    skills::Request free;
    free.consigne = warm_up_instruction;
    free.writer = writer;
    if (auto built = skills::build_skill_prompt(free, true)) out.push_back(std::move(*built));
    return out;
}

// The closing 0xff byte cannot occur in valid UTF-8. A lookup in the warm set must use this same
// function to find a match.
std::uint64_t warm_prompt_hash(std::string_view system_content) {
    std::string bytes(system_content);
    bytes.push_back('\xff');
    return util::siphash13(bytes);
}

void remember_warm_prompt(const std::vector<ChatMessage>& messages) {
    // Only the system text is hashed, so prompts with the same system message and different user
    // texts share one entry.
    if (messages.empty() || messages.front().role != "system") return;
    const auto h = warm_prompt_hash(messages.front().content);
    lock_warm_prompts()->insert(h);
}

}  // namespace lumova::llm
