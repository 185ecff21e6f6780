/*
 * Runs one chat from engine choice to final answer and reports each step to the page's sink. The
 * remote path only streams and then asks for an account refresh. The local path waits for the
 * engine, copies the server's address under the lock, streams while counted as a foreground
 * request, then feeds the speed record. Failures on either path carry whether text had already
 * arrived.
 */
#include "llm/engine/run_chat.hpp"

#include <thread>

#include "i18n/translate.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/machine.hpp"

namespace lumova::llm {

// Short replies give unreliable rates, so each figure has its own inclusive threshold. With 150
// prompt tokens and 40 predicted at 12.5 per second, the sample holds write 12.5 and no read.
std::optional<settings::SpeedSample> sample_of_timings(const Timings& t, std::uint64_t at_ms) {
    const bool read_ok = t.prompt_n >= 200 && t.prompt_per_second > 0;
    const bool write_ok = t.predicted_n >= 32 && t.predicted_per_second > 0;
    if (!read_ok && !write_ok) return std::nullopt;
    settings::SpeedSample s;
    if (write_ok) s.write = t.predicted_per_second;
    if (read_ok) s.read = t.prompt_per_second;
    s.at_ms = at_ms;
    return s;
}

std::expected<std::string, RunFailure> run_chat_on_engine(
    Engine& engine, const settings::Settings& settings, const std::vector<ChatMessage>& messages,
    const ChatOptions& options, bool remote, bool wait_for_download, const RunSink& on_event,
    const AbortPredicate& cancelled) {
    auto send = [&](RunUpdate u) {
        if (on_event) on_event(std::move(u));
    };
    send(run_update::Engine{remote ? "remote" : "local"});
    std::string answer;
    auto on_delta = [&](std::string_view piece) {
        answer.append(piece);
        send(run_update::Delta{std::string(piece)});
    };
    // Looks at the answer at the moment of failure, so an error after the first piece of text is
    // marked as streamed and an earlier one is not.
    auto fail = [&](ChatFailure f) {
        return std::unexpected(RunFailure{std::move(f), !answer.empty()});
    };

    if (remote) {
        auto endpoint = get_cloud_endpoint(settings);
        if (!endpoint) return fail(endpoint.error());
        auto result = stream_chat(*endpoint, messages, options, on_delta, cancelled);
        // Asked for after success and failure alike, before the result is examined; a missing
        // endpoint has already returned above.
        if (engine.host.account_refresh_debounced) engine.host.account_refresh_debounced();
        if (!result) return fail(result.error());
        return answer;
    }

    bool notice_sent = false;
    std::expected<void, std::string> ready;
    if (wait_for_download) {
        // The limit covers the download loop only; the wait for the server to be ready comes after
        // it.
        const auto deadline = std::chrono::steady_clock::now() + run_config().download_wait_limit;
        std::optional<std::uint64_t> last_percent;
        auto status = current_engine_status(engine);
        while (status.kind == EngineStatus::Kind::Downloading) {
            if (std::chrono::steady_clock::now() > deadline)
                return fail({ChatFailure::Kind::NoReply,
                             downloading_message(status.downloaded, status.total)});
            const auto percent = percent_of(status.downloaded, status.total);
            // One notice per change of the whole percentage: polls at 41, 41 and 42 send two.
            if (!last_percent || *last_percent != percent) {
                last_percent = percent;
                notice_sent = true;
                send(run_update::Notice{
                    i18n::translate_with_args("L'IA locale se télécharge ({percent} %) : lumova "
                                              "attend qu'elle soit prête pour traiter ce "
                                              "texte sur cet ordinateur.",
                                              {{"percent", std::to_string(percent)}})});
            }
            std::this_thread::sleep_for(run_config().download_poll);
            status = current_engine_status(engine);
        }
        // Loading only while a start runs: an engine in error (perhaps waiting out its restart
        // budget) is not loading, whatever the wait below then finds.
        if (current_engine_status(engine).kind == EngineStatus::Kind::Starting) {
            notice_sent = true;
            send(run_update::Notice{std::string(i18n::translate("L'IA locale se charge…"))});
        }
        // After a successful wait the empty notice is sent even if none was shown; after a failed
        // one, only if there is a notice to clear.
        ready = wait_engine_ready(engine);
        // No notice outlives the wait: the failure says what happened.
        if (ready || notice_sent) send(run_update::Notice{""});
    } else {
        // Without the download wait there are no notices, and an engine still downloading is left
        // to wait_engine_ready to handle.
        ready = wait_engine_ready(engine);
    }
    if (!ready) return fail({ChatFailure::Kind::NoReply, ready.error()});

    ChatEndpoint endpoint;
    {
        // The port and key are copied so that the lock is not held during a stream, which may last
        // long. The process is checked again because it may have gone since the wait ended.
        std::lock_guard lock(engine.process_mutex);
        if (!engine.process)
            return fail({ChatFailure::Kind::NoReply,
                         std::string(i18n::translate("L'IA locale n'est pas encore prête."))});
        endpoint = local_endpoint(engine.process->port, engine.process->api_key);
    }
    (void)take_last_timings();
    ChatResult result;
    {
        // The block limits the guard to the stream: the request no longer counts once the speed
        // record and the watchdog are dealt with. An early return releases it too.
        auto guard = begin_local_request();
        result = stream_chat(endpoint, messages, options, on_delta, cancelled);
        // A cancelled run leaves the warm set, the last use and the speed record alone.
        if (cancelled && cancelled())
            return fail(result ? ChatFailure{ChatFailure::Kind::NoReply, {}} : result.error());
        // Only a completed reply shows that the server has read the system prompt, so a failure
        // neither marks it warm nor updates the last use.
        if (result) {
            remember_warm_prompt(messages);
            guard.complete();
        }
    }
    // The take before the stream dropped any figures left from earlier, so old ones are not
    // recorded as this reply's. A failed stream that still left timings is recorded too.
    if (auto t = take_last_timings())
        if (auto sample = sample_of_timings(*t, now_ms())) record_speed_sample({*sample});
    if (!result) {
        // The exit check runs only for a NoReply failure, and the watchdog is started only when
        // that check returns false. Other failures go straight back to the caller.
        if (result.error().kind == ChatFailure::Kind::NoReply && !check_server_exit(engine))
            spawn_engine_watchdog(engine, false);
        return fail(result.error());
    }
    return answer;
}

}  // namespace lumova::llm
