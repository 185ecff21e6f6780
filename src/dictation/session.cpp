/*
 * Runs one dictation from key press to final text, as two concurrent tasks joined by a channel. A
 * press fills the single slot and starts run_dictation_session, which reads sample blocks, cuts
 * them into segments and decides when to stop. Meanwhile process_dictation transcribes the
 * segments, then formats the joined text, reports it and frees the slot. Later presses, release,
 * finish and cancel act through flags shared by the slot. The session must store its timing before
 * returning, because its return closes the segment channel and lets the processing read that
 * timing.
 */
#include "dictation/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "connectivity/connectivity.hpp"
#include "dictation/cleanup.hpp"
#include "dictation/format.hpp"
#include "dictation/transcription.hpp"
#include "dictation/vocabulary.hpp"
#include "i18n/translate.hpp"
#include "llm/chat/client.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "log/log.hpp"
#include "routing/placement.hpp"
#include "util/http.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::dictation {
namespace {

// Guards the slot, whose presence means that a dictation is running. It stays filled after the
// recording ends, until the processing has finished too.
std::mutex slot_mutex;
std::optional<DictationSlot> slot;

std::mutex timings_mutex;
DictationTimings timings_value;

std::mutex hooks_mutex;
DictationHooks hooks_value;

// Guards the one value the recording side leaves for the processing side: when it stopped, how
// long it recorded, and whether the microphone failed.
std::mutex timing_mutex;
std::optional<DictationTiming> timing_value;

// An unset hook is skipped. Exceptions pass through to the caller, unlike in call_guarded.
template <class F, class... A>
void call(const F& fn, A&&... args) {
    if (fn) fn(std::forward<A>(args)...);
}

// For the session thread, where nobody could catch it: a failing hook is logged and skipped, so
// the dictation goes on and its slot is still freed by the processing.
template <class F, class... A>
void call_guarded(const char* what, const F& fn, A&&... args) {
    try {
        call(fn, std::forward<A>(args)...);
    } catch (const std::exception& e) {
        log::log_line(fmt::format("dictée : {} a échoué ({})", what, e.what()));
    } catch (...) {
        log::log_line(fmt::format("dictée : {} a échoué", what));
    }
}

void emit(const DictationHooks& hooks, DictationEvent event) {
    if (!hooks.events) return;
    try {
        emit_dictation_event(*hooks.events, std::move(event));
    } catch (...) {  // a failed emission changes nothing
    }
}

// Shared ownership lets the session, the processing and the slot each hold the flag, so it
// outlives the slot being cleared.
Flag new_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

// No value means that silence after speech does not end the dictation. The return after the switch
// covers a value outside the enumerators.
std::optional<std::chrono::milliseconds> silence_limit(settings::DictationSilence s) {
    using settings::DictationSilence;
    switch (s) {
        case DictationSilence::Never:
            return std::nullopt;
        case DictationSilence::Short:
            return std::chrono::milliseconds(1500);
        case DictationSilence::Medium:
            return std::chrono::milliseconds(2500);
        case DictationSilence::Long:
            return std::chrono::milliseconds(5000);
    }
    return std::nullopt;
}

// A hook, when set, replaces the real capture completely. Either way the recorder receives both
// senders, and the caller learns the outcome only through the channels, because the thread is
// detached.
void start_capture(const DictationHooks& hooks, util::Sender<SampleBlock> samples,
                   util::Sender<CaptureResult> results, std::optional<std::string> microphone,
                   Flag stop) {
    if (hooks.start_capture) {
        hooks.start_capture(std::move(samples), std::move(results), std::move(microphone),
                            std::move(stop));
        return;
    }
    std::thread(capture_thread, std::move(samples), std::move(results), std::move(microphone),
                std::move(stop))
        .detach();
}

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

}  // namespace

std::mutex& dictation_slot_mutex() { return slot_mutex; }
// Returns a reference to the guarded object: hold dictation_slot_mutex() for as long as it is
// used.
std::optional<DictationSlot>& dictation_slot() { return slot; }
// Takes slot_mutex itself, so it must not be called by a thread that already holds it.
bool dictation_running() {
    std::lock_guard lock(slot_mutex);
    return slot.has_value();
}

DictationTimings dictation_timings() {
    std::lock_guard lock(timings_mutex);
    return timings_value;
}
void set_dictation_timings(DictationTimings t) {
    std::lock_guard lock(timings_mutex);
    timings_value = t;
}

void set_dictation_hooks(DictationHooks hooks) {
    std::lock_guard lock(hooks_mutex);
    hooks_value = std::move(hooks);
}
// Returns a copy, so hooks run without hooks_mutex held, and a caller keeps the same set even if
// another is installed meanwhile.
DictationHooks dictation_hooks() {
    std::lock_guard lock(hooks_mutex);
    return hooks_value;
}

void set_dictation_timing(std::optional<DictationTiming> t) {
    std::lock_guard lock(timing_mutex);
    timing_value = t;
}
// Reading also clears the value, so one dictation's timing cannot be counted twice.
std::optional<DictationTiming> take_dictation_timing() {
    std::lock_guard lock(timing_mutex);
    return std::exchange(timing_value, std::nullopt);
}

// ---- the shortcut and the commands ------------------------------------------------------------

void dictation_press(Clock::time_point now) {
    const auto t = dictation_timings();
    std::unique_lock lock(slot_mutex);
    // With no dictation running, the press starts one. The check and the filling of the slot
    // happen under one lock, so two presses cannot both start a session.
    if (!slot) {
        log::log_line("dictée : appui, début de l'écoute");
        auto s = settings::load_settings();
        DictationFlags flags{new_flag(false), new_flag(false), new_flag(s.dictation_hold),
                             new_flag(false)};
        // The slot gets the same flag objects as the session thread, which is how later presses
        // and releases reach it. Both press times start at now.
        slot = DictationSlot{flags.stop, flags.cancel, flags.holding, flags.insert, now, now};
        // Released before the thread starts; the failure path below takes the mutex again and
        // would deadlock otherwise.
        lock.unlock();
        try {
            std::thread(run_dictation_session, flags).detach();
        } catch (...) {
            // No thread for the session: the slot must not stay taken.
            log::log_line("dictée : la session n'a pas pu démarrer");
            std::lock_guard again(slot_mutex);
            slot.reset();
        }
        return;
    }
    auto elapsed = now - slot->last_press_at;
    // The time comes from the caller, so one earlier than the stored press counts as no time at
    // all.
    if (elapsed < Clock::duration::zero()) elapsed = Clock::duration::zero();
    // Updated even for a press that is then ignored, so a key that repeats while held never stops
    // the dictation. If the limit were 400 ms, presses at 0, 300 and 600 ms would all be ignored,
    // since the last is measured from 300.
    slot->last_press_at = now;
    if (elapsed < t.repeat_press) return;
    log::log_line("dictée : nouvel appui, fin de l'écoute");
    slot->stop->store(true);
}

void dictation_release(Clock::time_point now) {
    const auto t = dictation_timings();
    const auto hooks = dictation_hooks();
    {
        std::lock_guard lock(slot_mutex);
        // exchange lets only the first release count. In a dictation that was not started by
        // holding, or that has already left that mode, nothing changes here.
        if (slot && slot->holding->exchange(false)) {
            auto held = now - slot->pressed_at;
            if (held < Clock::duration::zero()) held = Clock::duration::zero();
            if (held < t.short_hold) {
                log::log_line("dictée : appui bref, l'écoute continue");
                // A brief press turns holding into hands-free listening: the flag is already
                // false, so from now on the session applies its silence rules.
                emit(hooks, event::Holding{false});
            } else {
                log::log_line("dictée : relâché, fin de l'écoute");
                // Set before stop, because the session reads insert once stop has ended its loop.
                slot->insert->store(true);
                slot->stop->store(true);
            }
        }
    }
    // Called after the lock is released, and also when no dictation is running.
    call(hooks.raise_popup_if_visible);
}

// Only asks the session to stop. The audio still queued is transcribed, and the slot is freed
// later by the processing.
void finish_dictation() {
    std::lock_guard lock(slot_mutex);
    if (slot) slot->stop->store(true);
}

bool cancel_dictation() {
    std::lock_guard lock(slot_mutex);
    if (!slot) return false;
    log::log_line("dictée : annulée");
    // Set before stop, so a session that leaves its loop because of stop already sees the
    // cancellation and skips the grace period.
    slot->cancel->store(true);
    slot->stop->store(true);
    return true;
}

// ---- the session --------------------------------------------------------------------------------

float level_of(std::optional<float> frame_level) {
    // Converts the level to decibels and maps -60 to 0 dB onto 0 to 1: a level of 0.1 is -20 dB
    // and gives about 0.67. The lower bound of 1e-9 avoids the logarithm of zero; no frame yet
    // gives 0.
    float x = frame_level ? 20.0f * std::log10(std::max(*frame_level, 1e-9f)) : -120.0f;
    return std::clamp((x + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::optional<MicrophoneProblem> microphone_problem(std::uint64_t total, std::uint64_t silent,
                                                    std::uint64_t saturated) {
    // Mute needs 99 frames, about 3 seconds, with every one silent, so a single audible frame
    // rules it out for the rest of the count.
    if (total >= 99 && silent == total) return MicrophoneProblem::Mute;
    // Saturated needs 33 frames, about 1 second, with at least 90 % of them loud: 90 of 100
    // qualifies, since 900 >= 900. Whole numbers avoid rounding at the limit.
    if (total >= 33 && saturated * 10 >= total * 9) return MicrophoneProblem::Saturated;
    return std::nullopt;
}

std::string microphone_problem_text(MicrophoneProblem problem, const std::string& microphone) {
    const char* text =
        problem == MicrophoneProblem::Mute
            ? "« {microphone} » n'envoie aucun son (micro coupé, ou casque Bluetooth en mode "
              "musique). Choisis un autre micro dans les réglages de lumova."
            : "« {microphone} » envoie un bruit saturé (micro coupé par un interrupteur de "
              "confidentialité ?). Choisis un autre micro dans les réglages de lumova.";
    // The French sentence is the translation key, so it keeps its {microphone} placeholder and the
    // name is filled in by the call.
    return i18n::translate_with_args(text, {{"microphone", microphone}});
}

// Body of the session thread: starts the capture, starts the processing, waits for the microphone,
// records until something ends the listening, then flushes the rest. An early return still closes
// the segment channel, which is what lets the processing finish.
void run_dictation_session(DictationFlags flags) {
    const auto t = dictation_timings();
    const auto hooks = dictation_hooks();
    auto microphone_setting = settings::load_settings().microphone;

    auto [sample_tx, samples] = util::channel<SampleBlock>();
    auto [result_tx, results] = util::channel<CaptureResult>();
    // Separate from flags.stop, because the capture has to keep recording through the grace period
    // after the user has stopped.
    Flag capture_stop = new_flag(false);
    bool capture_started = true;
    try {
        start_capture(hooks, std::move(sample_tx), std::move(result_tx), microphone_setting,
                      capture_stop);
    } catch (...) {
        capture_started = false;  // the result channel closes unanswered: the failure path
    }
    (void)capture_started;

    call_guarded("la clôture de l'action", hooks.close_pending_action, std::string("annule"));
    call_guarded("la clôture de la dictée", hooks.close_pending_dictation);
    call_guarded("le point d'entrée", hooks.telemetry_entry_point, std::string("dictee"));
    // Clears what an earlier dictation may have left, so the processing cannot take old figures
    // for this one.
    set_dictation_timing(std::nullopt);
    call_guarded("la sonde d'écran", hooks.probe_screen);
    call_guarded("l'affichage de la barre", hooks.show_popup);
    emit(hooks, event::Start{flags.holding->load(), std::nullopt});
    // Only for a dictation not started by holding; for a held key, dictation_release raises the
    // bar instead. The hook is copied because the timer may run after this function has returned.
    if (!flags.holding->load()) {
        auto raise = hooks.raise_popup_if_visible;
        if (raise)
            util::run_after(t.raise_delay,
                            [raise] { call_guarded("le retour au premier plan", raise); });
    }

    // The processing starts before the microphone has answered, so choosing and preparing the
    // engine overlaps with the recording. Segments sent meanwhile wait in the channel.
    auto [segment_tx, segment_rx] = util::channel<Segment>();
    try {
        util::spawn_blocking_detached(
            [rx = std::make_shared<util::Receiver<Segment>>(std::move(segment_rx)),
             cancel = flags.cancel]() mutable { process_dictation(std::move(*rx), cancel); });
    } catch (...) {
        // No processing to free the slot: end the recording and free it here.
        log::log_line("dictée : le traitement n'a pas pu démarrer");
        capture_stop->store(true);
        emit(hooks, event::Done{std::string(), false});
        std::lock_guard lock(slot_mutex);
        slot.reset();
        return;
    }

    // Blocks until the capture reports its microphone or an error. A channel closed without an
    // answer leads to the generic message.
    auto opened = results.recv();
    std::string failure;
    if (!opened)
        failure = std::string(i18n::translate("Micro indisponible."));
    else if (!*opened)
        failure = opened->error();
    if (!opened || !*opened) {
        log::log_line(fmt::format("cause de l'erreur {}/{} : {}", "dictee", "micro", failure));
        call_guarded("l'erreur de télémétrie", hooks.record_error_event, std::string("dictee"),
                     std::string("micro"));
        // mic_failed makes the processing record an empty result as an error rather than as an
        // empty dictation. It has to be stored before the return closes the segment channel.
        set_dictation_timing(DictationTiming{Clock::now(), {}, false, true});
        emit(hooks, event::Error{failure});
        return;
    }
    const Microphone microphone = **opened;
    log::log_line(fmt::format("dictée : micro « {} » ({})", microphone.name, microphone.id));
    emit(hooks, event::Microphone{microphone.name});

    Segmenter segmenter;
    // Read again now that the microphone is open, so these two choices are as recent as possible.
    const auto s = settings::load_settings();
    const auto limit = silence_limit(s.dictation_silence);
    const bool direct_insert = s.dictation_direct_insert;
    // Counted from the opened microphone, so a slow device does not use up the recording limit.
    const auto start = Clock::now();
    auto last_level = start;
    bool mic_open_sent = false, problem_reported = false, by_silence = false;
    bool channel_closed = false;

    auto feed = [&](SampleBlock block) {
        segment_and_send(segmenter, segment_tx, std::move(block));
    };

    // Stop may have been set while the microphone was opening. The loop is then skipped, but the
    // grace period and the drain below still collect audio.
    if (!flags.stop->load()) {
        do {
            if (Clock::now() - start >= t.limit) break;
            // While the key is held, silence does not end the dictation; only release, the limit,
            // a stop or a closed capture does.
            if (!flags.holding->load()) {
                bool silent_stop = false;
                if (segmenter.heard) {
                    // quiet_run is used because a cut resets trailing_silence and would restart
                    // the count. At 30 ms per frame, a limit of 1,500 ms is reached after 50 quiet
                    // frames.
                    if (limit && std::chrono::milliseconds(segmenter.quiet_run * 30) >= *limit)
                        silent_stop = true;
                } else if (segmenter.total_frames > 266) {
                    // Nothing recognised as speech in 267 frames, about 8 seconds. This applies
                    // even when the silence setting is Never.
                    silent_stop = true;
                }
                if (silent_stop) {
                    log::log_line("dictée : silence, fin de l'écoute");
                    by_silence = true;
                    break;
                }
            }
            // The wait is bounded so that the flags and limits are checked even when no audio
            // arrives; a timeout simply goes on to the checks below.
            auto block = samples.recv_for(t.block_wait);
            if (block) {
                feed(std::move(*block));
            } else if (block.error() == util::RecvError::Closed) {
                channel_closed = true;
                break;
            }
            auto now = Clock::now();
            if (now - last_level >= t.level_interval) {
                // Stays empty until a first whole frame has been measured, which the bar sees as
                // level 0.
                std::optional<float> r;
                if (!segmenter.recent_levels.empty()) r = segmenter.recent_levels.back();
                emit(hooks, event::Level{level_of(r)});
                last_level = now;
            }
            // One frame that is not silent proves that sound arrives. Before the first frame both
            // counts are 0, so nothing is sent.
            if (!mic_open_sent && segmenter.silent_frames < segmenter.total_frames) {
                emit(hooks, event::MicOpen{});
                mic_open_sent = true;
            }
            // Reported at most once per dictation, and only as a notice: the recording goes on.
            if (!problem_reported) {
                if (auto p = microphone_problem(segmenter.total_frames, segmenter.silent_frames,
                                                segmenter.saturated_frames)) {
                    problem_reported = true;
                    log::log_line(fmt::format(
                        "dictée : {}", *p == MicrophoneProblem::Mute ? "Mute" : "Saturated"));
                    emit(hooks, event::MicProblem{microphone_problem_text(*p, microphone.name)});
                }
            }
        } while (!flags.stop->load());
    }

    // After a stop or the time limit, listening goes on for a short while so that the last word is
    // not cut off. After silence there is no word to wait for, a cancelled text is not used, and a
    // closed channel brings nothing more.
    if (!by_silence && !flags.cancel->load() && !channel_closed) {
        // A fixed deadline bounds the whole period; a full wait for each block would extend it
        // with every block received.
        auto deadline = Clock::now() + t.grace;
        while (true) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) break;
            auto block = samples.recv_for(left);
            if (block)
                feed(std::move(*block));
            else if (block.error() == util::RecvError::Closed)
                break;
        }
    }
    capture_stop->store(true);
    // The capture may have queued blocks before it saw the stop. They are read until one wait
    // passes without a block or the channel closes.
    while (true) {
        auto block = samples.recv_for(t.drain_wait);
        if (!block) break;
        feed(std::move(*block));
    }

    const float floor = segmenter.recent_levels.empty() ? std::numeric_limits<float>::max()
                                                        : segmenter.recent_levels.minimum();
    // At least 1, because the percentages below divide by it and a recording may have no whole
    // frame.
    const auto total = std::max<std::uint64_t>(segmenter.total_frames, 1);
    log::log_line(fmt::format(
        "dictée : écoute de {}",
        fmt::format("{} s, son le plus fort {:.0f} dB (parole dès {:.0f} dB), parole entendue : "
                    "{}, trames muettes : {} %, saturées : {} %",
                    one_decimal(segmenter.total_frames * 0.03),
                    20.0f * std::log10(std::max(segmenter.loudest, 1e-9f)),
                    20.0f * std::log10(std::max(3.0f * floor, 0.003f)),
                    segmenter.heard ? "oui" : "non", segmenter.silent_frames * 100 / total,
                    segmenter.saturated_frames * 100 / total)));
    // Comes after the log because the segmenter is moved away here and its counters must not be
    // read afterwards.
    if (auto last = segmenter_finish(std::move(segmenter))) segment_tx.send(std::move(*last));

    const bool insert = flags.insert->load();
    const auto now = Clock::now();
    // Must happen before the return: segment_tx closes there, and process_dictation takes the
    // timing as soon as the channel has ended.
    set_dictation_timing(DictationTiming{now, now - start, insert, false});
    // The event also reports insertion when the setting asks for it, whereas the stored timing
    // keeps only the insertion asked for by releasing the key.
    emit(hooks, event::Stopped{by_silence, insert || direct_insert});
}

// ---- transcription ------------------------------------------------------------------------------

std::string engine_kind_name(EngineKind kind) {
    return kind == EngineKind::Local ? "local" : "remote";
}

namespace {

// The transcript of one segment, a few sentences in a small JSON object.
constexpr std::uint64_t max_transcript_answer_bytes = 1 << 20;

// Port and key are read together under process_mutex, so both belong to the same process. Without
// an engine or a running process there is no endpoint.
std::optional<llm::ChatEndpoint> local_chat_endpoint(llm::Engine* engine) {
    if (!engine) return std::nullopt;
    std::lock_guard lock(engine->process_mutex);
    if (!engine->process) return std::nullopt;
    return llm::local_endpoint(engine->process->port, engine->process->api_key);
}

// Streams the transcript from the local engine and emits each piece as it arrives. The outcome
// tells the caller what to do next: Retry lets it try the other engine, Failed ends the
// transcription.
TranscriptionOutcome transcribe_local(std::span<const float> samples, std::uint64_t index,
                                      llm::Engine* engine, const DictationHooks& hooks) {
    std::string wav = encode_wav_16k(samples);
    auto endpoint = local_chat_endpoint(engine);
    if (!endpoint)
        return {TranscriptionOutcome::Kind::Retry,
                std::string(i18n::translate("L'IA locale n'est pas prête."))};
    // Held for the whole request and marked complete only on success; an error returns before that
    // call.
    auto guard = llm::begin_local_request();
    std::string language = hooks.ui_language ? hooks.ui_language() : std::string("fr");
    std::string body =
        build_transcription_message(wav, transcription_token_limit(samples.size()), language);
    std::string transcript;
    auto result = llm::stream_chat_body(*endpoint, std::move(body), [&](std::string_view delta) {
        transcript += delta;
        emit(hooks, event::Delta{index, std::string(delta)});
    });
    if (!result) {
        // Only a request without any reply is worth repeating elsewhere. After other errors, part
        // of the transcript may already have been shown through the deltas.
        auto kind = result.error().kind == llm::ChatFailure::Kind::NoReply
                        ? TranscriptionOutcome::Kind::Retry
                        : TranscriptionOutcome::Kind::Failed;
        return {kind, result.error().message};
    }
    guard.complete();
    return {TranscriptionOutcome::Kind::Text, std::move(transcript)};
}

// Posts the segment as a WAV body and reads one JSON answer. It has the same outcomes as
// transcribe_local, but its text arrives in a single delta.
TranscriptionOutcome transcribe_cloud(std::span<const float> samples, std::uint64_t index,
                                      const settings::Settings& settings,
                                      const DictationHooks& hooks) {
    std::string wav = encode_wav_16k(samples);
    auto endpoint = llm::get_cloud_endpoint(settings);
    if (!endpoint) return {TranscriptionOutcome::Kind::Retry, endpoint.error().message};
    std::vector<std::string> vocabulary =
        hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
    std::string language = hooks.ui_language ? hooks.ui_language() : std::string("fr");

    util::HttpRequest request;
    request.method = "POST";
    request.url = endpoint->base + "/audio/transcriptions";
    // The "install:" prefix, 8 characters long, marks a token that goes without it into its own
    // header; other tokens are sent as a bearer authorization.
    if (endpoint->token.starts_with("install:"))
        request.headers.emplace_back("x-lumova-install", endpoint->token.substr(8));
    else
        request.headers.emplace_back("Authorization", "Bearer " + endpoint->token);
    request.headers.emplace_back("Content-Type", "audio/wav");
    // Percent-encoding keeps accents and line breaks in the vocabulary from ending up raw in an
    // HTTP header.
    request.headers.emplace_back(
        "x-lumova-vocabulary", util::percent_encode(vocabulary_header_text(vocabulary, language)));
    request.body = std::move(wav);
    request.connect_timeout = llm::cloud_connect_timeout;
    request.total_timeout = dictation_timings().cloud_limit;
    request.max_body_bytes = max_transcript_answer_bytes;
    // The status tells a request that never got an answer from a reply cut while it is read.
    bool answered = false;
    request.on_headers = [&](long, const util::Headers&) {
        answered = true;
        return true;
    };
    auto response = util::http_request(request);
    // Runs after every request that was sent, successful or not.
    call(hooks.account_refresh_debounced);
    if (!response) {
        // No headers were received, so the server gave no answer and the other engine may try.
        // Once headers have arrived, a broken or oversized reply is a failure.
        if (!answered)
            return {TranscriptionOutcome::Kind::Retry,
                    llm::describe_request_error(true, response.error())};
        if (response.error().kind == util::HttpError::Kind::TooLarge)
            return {TranscriptionOutcome::Kind::Failed,
                    llm::describe_too_long(max_transcript_answer_bytes)};
        return {TranscriptionOutcome::Kind::Failed,
                i18n::translate_with_args("Réponse illisible : {error}",
                                          {{"error", response.error().message}})};
    }
    if (response->status < 200 || response->status > 299) {
        // An error reply may hold a JSON explanation. If it does not parse, reply stays empty and
        // the message with the status serves as fallback.
        std::optional<nlohmann::json> reply;
        try {
            reply = nlohmann::json::parse(response->body);
        } catch (...) {
        }
        auto fallback =
            i18n::translate_with_args("Le serveur a refusé l'audio ({status}).",
                                      {{"status", util::status_text(response->status)}});
        return {TranscriptionOutcome::Kind::Failed, llm::describe_error_reply(reply, fallback)};
    }
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(response->body);
    } catch (const std::exception& e) {
        return {TranscriptionOutcome::Kind::Failed,
                i18n::translate_with_args("Réponse illisible : {error}", {{"error", e.what()}})};
    }
    // A valid answer without a `text` string gives an empty transcript, not a failure: the segment
    // counts as done and adds nothing.
    std::string text;
    if (reply.is_object() && reply.contains("text") && reply["text"].is_string())
        text = reply["text"].get<std::string>();
    emit(hooks, event::Delta{index, text});
    return {TranscriptionOutcome::Kind::Text, std::move(text)};
}

}  // namespace

// The hooks are fetched for each segment, so a change of hooks takes effect at the next one.
TranscriptionOutcome transcribe_segment(std::span<const float> samples, std::uint64_t index,
                                        llm::Engine* engine, const settings::Settings& settings,
                                        EngineKind kind) {
    const auto hooks = dictation_hooks();
    return kind == EngineKind::Local ? transcribe_local(samples, index, engine, hooks)
                                     : transcribe_cloud(samples, index, settings, hooks);
}

// ---- formatting and processing ------------------------------------------------------------------

namespace {

// Sends one paragraph to the chosen engine and returns its raw reply, or a message on failure. The
// caller decides whether the reply is acceptable.
std::expected<std::string, std::string> format_request(const std::string& piece,
                                                       llm::Engine* engine,
                                                       const settings::Settings& settings,
                                                       EngineKind kind,
                                                       const DictationHooks& hooks) {
    std::vector<llm::ChatMessage> messages{{"system", std::string(formatting_prompt()), {}},
                                           {"user", formatting_user_message(piece), {}}};
    llm::ChatOptions options;
    // Temperature 0 favours the likeliest wording, which suits a task that must keep the speaker's
    // words.
    options.temperature = 0.0f;
    options.think = false;
    options.max_tokens = formatting_token_limit(piece);
    std::string reply;
    auto collect = [&](std::string_view d) { reply += d; };
    if (kind == EngineKind::Remote) {
        auto endpoint = llm::get_cloud_endpoint(settings);
        if (!endpoint) {
            call(hooks.account_refresh_debounced);
            return std::unexpected(endpoint.error().message);
        }
        auto result = llm::stream_chat(*endpoint, messages, options, collect);
        call(hooks.account_refresh_debounced);
        if (!result) return std::unexpected(result.error().message);
        return reply;
    }
    auto endpoint = local_chat_endpoint(engine);
    if (!endpoint)
        return std::unexpected(std::string(i18n::translate("L'IA locale n'est pas encore prête.")));
    (void)llm::take_last_timings();
    auto guard = llm::begin_local_request();
    auto result = llm::stream_chat(*endpoint, messages, options, collect);
    if (!result) return std::unexpected(result.error().message);
    // Reached only after a successful reply; a failed request neither records its prompt nor
    // completes the guard.
    llm::remember_warm_prompt(messages);
    guard.complete();
    return reply;
}

std::uint64_t count_words(std::string_view text) { return util::split_whitespace(text).size(); }

}  // namespace

// Formats the text one line at a time, so that a rejected reply costs only its own paragraph. One
// rejection is enough to mark the whole result as not formatted.
Formatted format_dictation(const std::string& dictated, llm::Engine* engine,
                           const settings::Settings& settings, EngineKind kind) {
    const auto hooks = dictation_hooks();
    emit(hooks, event::Formatting{dictated});
    const auto vocabulary = hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
    Formatted out;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = dictated.find('\n', start);
        std::string piece =
            dictated.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (util::is_blank(piece)) {
            // Blank lines are kept as empty entries without asking the engine: "a\n\nb" gives
            // three entries and is joined again with both breaks.
            lines.emplace_back();
        } else {
            auto reply = format_request(piece, engine, settings, kind, hooks);
            std::optional<std::string> accepted;
            if (reply) {
                std::string cleaned = clean_formatting_reply(*reply);
                // A reply is used only if the check against the dictated piece passes; the
                // vocabulary is then corrected on the accepted text. Otherwise the dictated words
                // are kept, trimmed.
                if (formatting_keeps_words(piece, cleaned))
                    accepted = correct_vocabulary(cleaned, vocabulary);
            }
            if (accepted) {
                lines.push_back(std::move(*accepted));
            } else {
                log::log_line("dictée : mise en forme écartée pour un paragraphe");
                out.formatted = false;
                lines.emplace_back(util::trim(piece));
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.text += '\n';
        out.text += lines[i];
    }
    return out;
}

namespace {

void free_slot() {
    std::lock_guard lock(slot_mutex);
    slot.reset();
}

// State of one processing run. An empty engine means that no further segment is transcribed; the
// texts gathered before that remain and still form the result.
struct Processing {
    DictationHooks hooks;
    std::shared_ptr<llm::Engine> engine_state;
    settings::Settings settings;
    std::optional<EngineKind> engine;
    std::uint64_t index = 0;
    std::vector<std::string> texts;

    // The segment event is sent and the index advances even when cleaning leaves nothing, but only
    // non-empty texts are joined later. The vocabulary is read each time, so a change applies from
    // the next segment.
    void take_text(const std::string& raw) {
        const auto vocabulary = hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
        std::string cleaned = clean_transcript(raw, vocabulary);
        emit(hooks, event::Segment{index, cleaned});
        if (!cleaned.empty()) texts.push_back(std::move(cleaned));
        ++index;
    }
    void fail(const std::string& message) {
        emit(hooks, event::Error{message});
        // Without an engine the remaining segments are read and skipped, and the formatting step
        // is left out as well.
        engine.reset();
        ++index;
    }
    bool ensure_module() { return hooks.ensure_audio_module ? hooks.ensure_audio_module() : true; }

    // Requires an engine to be set, which the receiving loop checks. Each segment gets at most two
    // attempts, one per engine.
    void handle(const Segment& segment) {
        auto outcome = transcribe_segment(segment, index, engine_state.get(), settings, *engine);
        if (outcome.kind == TranscriptionOutcome::Kind::Text) return take_text(outcome.text);
        if (outcome.kind == TranscriptionOutcome::Kind::Failed) return fail(outcome.text);
        // Retry: the other engine, once.
        const bool to_local = *engine == EngineKind::Remote;
        if (to_local) connectivity::start_connectivity_probe();
        // When the other engine is ruled out, the first engine's message is the one reported.
        if (routing::check_engine_limits(settings, to_local, routing::RequestSize{}) == 2)
            return fail(outcome.text);
        const EngineKind next = to_local ? EngineKind::Local : EngineKind::Remote;
        std::string notice =
            outcome.text + " " +
            std::string(i18n::translate(to_local ? "Transcription sur cet ordinateur."
                                                 : "Transcription par l'IA cloud, en France."));
        emit(hooks, event::Notice{std::move(notice)});
        emit(hooks, event::Engine{engine_kind_name(next)});
        // The switch is lasting: later segments, and the formatting, use the new engine too.
        engine = next;
        if (to_local && !ensure_module()) {
            engine.reset();
            return;
        }
        auto retry = transcribe_segment(segment, index, engine_state.get(), settings, *engine);
        if (retry.kind == TranscriptionOutcome::Kind::Text) return take_text(retry.text);
        // A second Retry ends here like a failure, so a segment cannot bounce between the engines.
        fail(retry.text);
    }
};

}  // namespace

// Handles the segments of one dictation until the session closes the channel, then builds, reports
// and records the final text. It catches what its steps throw, because the slot must be freed at
// the end or no new dictation could start.
void process_dictation(util::Receiver<Segment> segments, Flag cancel) {
    Processing p;
    bool done_sent = false;
    try {
        p.hooks = dictation_hooks();
        call(p.hooks.ensure_local_engine);
        call(p.hooks.note_user_activity);
        if (p.hooks.engine) p.engine_state = p.hooks.engine();
        p.settings = routing::apply_skill_mode(settings::load_settings(), "dictee");
        const auto& s = p.settings;
        // An onboarded user with neither account nor token is asked to create one, but only when
        // online. No engine is chosen then, so the segments are discarded.
        if (s.onboarded && !s.account && util::trim(s.remote_token).empty() &&
            !connectivity::is_offline()) {
            emit(p.hooks,
                 event::Error{"[account_required] " +
                              std::string(i18n::translate(
                                  "Crée ton compte gratuit pour continuer avec lumova."))});
        } else {
            auto choice = routing::choose_engine(s, false, routing::RequestSize{});
            if (choice.kind == routing::EngineChoice::Kind::Error) {
                emit(p.hooks, event::Error{choice.message});
            } else {
                p.engine = choice.kind == routing::EngineChoice::Kind::Local ? EngineKind::Local
                                                                             : EngineKind::Remote;
                emit(p.hooks, event::Engine{engine_kind_name(*p.engine)});
                if (*p.engine == EngineKind::Local && !p.ensure_module()) p.engine.reset();
            }
        }
        while (auto segment = segments.recv()) {
            // Segments are still received after a failure or a cancellation. Only the end of the
            // channel shows that the session has finished and that its timing is stored.
            if (!p.engine || cancel->load()) continue;
            p.handle(*segment);
        }
        auto timing = take_dictation_timing();
        std::uint64_t latency = 0, seconds = 0;
        bool insert = false, mic_failed = false;
        if (timing) {
            auto since = Clock::now() - timing->stopped_at;
            // Time from the end of the recording to this point, before formatting; a negative
            // difference counts as 0.
            latency = since > Clock::duration::zero()
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(since).count()
                          : 0;
            seconds = std::chrono::duration_cast<std::chrono::seconds>(timing->recorded).count();
            insert = timing->insert;
            mic_failed = timing->mic_failed;
        }
        // Empty when no engine could be chosen or when one was given up on the way, even if some
        // texts were obtained.
        const std::string engine_name = p.engine ? engine_kind_name(*p.engine) : std::string();
        if (cancel->load()) {
            call(p.hooks.finish_dictation_tracking, engine_name, insert, seconds, latency,
                 std::uint64_t{0}, std::optional<std::string>("annule"));
            done_sent = true;  // a cancelled dictation ends without `done`
        } else {
            std::string joined;
            for (std::size_t i = 0; i < p.texts.size(); ++i) {
                if (i) joined += ' ';
                joined += p.texts[i];
            }
            // Commands are applied to the joined text, so one whose words fall in two neighbouring
            // segments is still found.
            std::string dictated = apply_spoken_format(joined);
            Formatted result{dictated, false};
            if (p.engine && !dictated.empty())
                result = format_dictation(dictated, p.engine_state.get(), p.settings, *p.engine);
            const std::uint64_t words = count_words(result.text);
            if (p.engine && !result.text.empty())
                call_guarded("le relevé d'usage", p.hooks.record_usage, words, engine_name);
            std::optional<std::string> issue;
            // Only a result without words has an issue: "erreur" when the engine or the microphone
            // failed, "vide" when nothing was said. A partial text after a failure is recorded
            // without one.
            if (words == 0) issue = (!p.engine || mic_failed) ? "erreur" : "vide";
            call_guarded("le suivi de la dictée", p.hooks.finish_dictation_tracking, engine_name,
                         insert, seconds, latency, words, issue);
            emit(p.hooks, event::Done{result.text, result.formatted});
            // Set after the event, so the fallback below does not send a second one. An exception
            // in an earlier step leaves it false.
            done_sent = true;
        }
    } catch (const std::exception& e) {
        log::log_line(fmt::format("dictée : traitement interrompu ({})", e.what()));
    } catch (...) {
        log::log_line("dictée : traitement interrompu");
    }
    if (!done_sent && !cancel->load()) {
        // Whatever failed, the bar still gets the texts gathered so far.
        std::string joined;
        for (std::size_t i = 0; i < p.texts.size(); ++i) {
            if (i) joined += ' ';
            joined += p.texts[i];
        }
        emit(p.hooks, event::Done{joined, false});
    }
    // Comes last, so a new dictation cannot start while this one is still reporting its result.
    free_slot();
}

// ---- the microphone test ----------------------------------------------------------------------

void mic_test(std::optional<std::string> microphone, Flag stop,
              util::Sender<std::expected<void, std::string>> started) {
    const auto t = dictation_timings();
    const auto hooks = dictation_hooks();
    auto [sample_tx, samples] = util::channel<SampleBlock>();
    // The capture is opened on this thread and belongs to this function, so it lasts until the
    // test returns.
    auto capture = open_capture(microphone, std::move(sample_tx));
    if (!capture) {
        started.send(std::unexpected(capture.error()));
        return;
    }
    // Exactly one answer is sent, here or in the failure branch, before any level event.
    started.send({});
    const std::string name = (*capture)->microphone().name;
    // The segmenter only counts frames here; its segments are dropped.
    Segmenter segmenter;
    const auto begin = Clock::now();
    while (!stop->load() && Clock::now() - begin < t.mic_test_limit) {
        // Blocks are collected until the cycle ends, then one event is sent, so the event rate
        // does not depend on the block size. The stop flag is checked only between cycles.
        const auto cycle_end = Clock::now() + t.mic_test_cycle;
        while (true) {
            auto left = cycle_end - Clock::now();
            if (left <= Clock::duration::zero()) break;
            auto block = samples.recv_for(left);
            if (!block) {
                if (block.error() == util::RecvError::Closed) return;  // capture gone: no event
                break;
            }
            (void)segmenter_push(segmenter, *block);
        }
        std::optional<float> newest;
        if (!segmenter.recent_levels.empty()) newest = segmenter.recent_levels.back();
        nlohmann::ordered_json payload;
        payload["name"] = name;
        payload["level"] = level_of(newest);
        // The counters cover the whole test, so this stays true once any sound has been received,
        // even if silence follows.
        payload["open"] = segmenter.silent_frames < segmenter.total_frames;
        if (auto p = microphone_problem(segmenter.total_frames, segmenter.silent_frames,
                                        segmenter.saturated_frames))
            payload["problem"] = microphone_problem_text(*p, name);
        else
            payload["problem"] = nullptr;
        if (hooks.events) {
            try {
                // Uses emit, without naming a window, unlike the dictation events. A failed
                // emission is ignored and the test goes on.
                hooks.events->emit(util::names::mic_test, std::move(payload));
            } catch (...) {
            }
        }
    }
}

}  // namespace lumova::dictation
