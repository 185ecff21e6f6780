/*
 * Runs a dictation on two threads joined by a channel. A press fills the slot and starts the
 * session thread, which records sound, cuts it into segments and sends them on, while the
 * processing task transcribes them, formats the text and emits the closing event. The slot's
 * atomic flags carry stop, cancel and hold requests to both. The session stores its timing before
 * it returns, and returning closes the channel, which is how the processing knows that it can read
 * the timing, finish and free the slot. The microphone test runs apart from the slot.
 */
#include "dictation_session/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "dictation/cleanup.hpp"
#include "dictation_session/engine_formatting.hpp"
#include "dictation_session/engine_transcription.hpp"
#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"

namespace lumova::dictation {
namespace {

// Skips a hook that is not set, so a partly filled DictationHooks works. Exceptions pass through;
// callers that cannot let them escape use call_guarded.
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

// Slot, session and processing hold copies of the pointer and so see the same value, without
// taking slot_mutex_ to read it.
Flag new_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

// An empty result means that silence after speech does not end the listening.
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

// Both senders are handed over for good, so the receivers see their channels close once the
// capturing side drops them. Creating the thread can throw, which run_session turns into a
// microphone failure.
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

Dictation::Dictation(DictationHooks hooks, DictationTimings timings)
    : hooks_(std::move(hooks)), timings_(timings) {}

// Stays true after the listening has ended, until the processing has finished too.
bool Dictation::running() const {
    std::lock_guard lock(slot_mutex_);
    return slot_.has_value();
}

std::optional<DictationSlot> Dictation::slot() const {
    std::lock_guard lock(slot_mutex_);
    return slot_;
}

void Dictation::free_slot() {
    std::lock_guard lock(slot_mutex_);
    slot_.reset();
}

void Dictation::set_timing(std::optional<DictationTiming> t) {
    std::lock_guard lock(timing_mutex_);
    timing_ = t;
}

// Empties the stored timing as it reads it, so one recording's timing cannot be counted twice.
std::optional<DictationTiming> Dictation::take_timing() {
    std::lock_guard lock(timing_mutex_);
    return std::exchange(timing_, std::nullopt);
}

// ---- the shortcut and the commands ------------------------------------------------------------

void Dictation::press(Clock::time_point now) {
    const auto& t = timings_;
    // Held from the check to the filling of the slot, so two presses at the same moment cannot
    // both start a session.
    std::unique_lock lock(slot_mutex_);
    if (!slot_) {
        log::log_line("dictée : appui, début de l'écoute");
        auto s = settings::load_settings();
        // With the hold setting off, holding is false from the start and a key release changes no
        // flag.
        DictationFlags flags{new_flag(false), new_flag(false), new_flag(s.dictation_hold),
                             new_flag(false)};
        slot_ = DictationSlot{flags.stop, flags.cancel, flags.holding, flags.insert, now, now};
        // Must come before the thread is started: free_slot() in the handler below locks the same
        // mutex, which is not recursive.
        lock.unlock();
        try {
            // The session keeps this object alive until it ends.
            std::thread([self = shared_from_this(), flags] {
                util::ensure_signal_stack();
                self->run_session(flags);
            }).detach();
        } catch (...) {
            // No thread for the session: the slot must not stay taken.
            log::log_line("dictée : la session n'a pas pu démarrer");
            free_slot();
        }
        return;
    }
    auto elapsed = now - slot_->last_press_at;
    if (elapsed < Clock::duration::zero()) elapsed = Clock::duration::zero();
    // Moved even for presses that are then ignored, so a key that auto-repeats does not stop its
    // own dictation. With 600 ms, presses at 0, 500 and 1000 ms keep it going, and one at 1700 ms
    // stops it.
    slot_->last_press_at = now;
    if (elapsed < t.repeat_press) return;
    log::log_line("dictée : nouvel appui, fin de l'écoute");
    slot_->stop->store(true);
}

void Dictation::release(Clock::time_point now) {
    const auto& t = timings_;
    const auto& hooks = hooks_;
    {
        std::lock_guard lock(slot_mutex_);
        // The exchange reads and clears the flag in one step, so a second release does nothing. A
        // release at 250 ms leaves the dictation running hands-free, where silence can end it;
        // from 400 ms on, the release stops it.
        if (slot_ && slot_->holding->exchange(false)) {
            auto held = now - slot_->pressed_at;
            if (held < Clock::duration::zero()) held = Clock::duration::zero();
            if (held < t.short_hold) {
                log::log_line("dictée : appui bref, l'écoute continue");
                emit_event(hooks, event::Holding{false});
            } else {
                log::log_line("dictée : relâché, fin de l'écoute");
                // Set before stop, because the session reads insert after it has seen stop.
                slot_->insert->store(true);
                slot_->stop->store(true);
            }
        }
    }
    // Called outside the lock, and also when no dictation is running.
    call(hooks.raise_popup_if_visible);
}

// Ends the listening as a second press does, but without the repeat delay. What was recorded is
// still transcribed.
void Dictation::finish() {
    std::lock_guard lock(slot_mutex_);
    if (slot_) slot_->stop->store(true);
}

bool Dictation::cancel() {
    std::lock_guard lock(slot_mutex_);
    if (!slot_) return false;
    log::log_line("dictée : annulée");
    // Set before stop, so a session that wakes on stop already sees the cancel and skips the grace
    // period. The slot stays taken until the processing ends.
    slot_->cancel->store(true);
    slot_->stop->store(true);
    return true;
}

// ---- the session --------------------------------------------------------------------------------

float level_of(std::optional<float> frame_level) {
    // Converts an amplitude to decibels and maps -60..0 dB onto 0..1. An amplitude of 0.1 is -20
    // dB and gives about 0.67; 0.001 is -60 dB and gives 0. The 1e-9 floor keeps log10 away from
    // zero.
    float x = frame_level ? 20.0f * std::log10(std::max(*frame_level, 1e-9f)) : -120.0f;
    return std::clamp((x + 60.0f) / 60.0f, 0.0f, 1.0f);
}

std::optional<MicrophoneProblem> microphone_problem(std::uint64_t total, std::uint64_t silent,
                                                    std::uint64_t saturated) {
    // Frames last 30 ms, so this needs about three seconds in which all frames are silent; a
    // single other frame rules it out.
    if (total >= 99 && silent == total) return MicrophoneProblem::Mute;
    // Needs about one second with at least nine frames in ten saturated, computed in integers: of
    // 40 frames, 36 are enough and 35 are not.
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
    return i18n::translate_with_args(text, {{"microphone", microphone}});
}

// Goes through opening, listening, grace and draining. Once the processing task has started, this
// function no longer frees the slot; it just returns, and the closed segment channel lets
// process() do so.
void Dictation::run_session(DictationFlags flags) {
    const auto& t = timings_;
    const auto& hooks = hooks_;
    auto microphone_setting = settings::load_settings().microphone;

    auto [sample_tx, samples] = util::channel<SampleBlock>();
    auto [result_tx, results] = util::channel<CaptureResult>();
    // Separate from flags.stop, because the capture must go on through the grace period after a
    // stop was asked for.
    Flag capture_stop = new_flag(false);
    bool capture_started = true;
    try {
        start_capture(hooks, std::move(sample_tx), std::move(result_tx), microphone_setting,
                      capture_stop);
    } catch (...) {
        capture_started = false;  // the result channel closes unanswered: the failure path
    }
    (void)capture_started;

    // The capture is already starting while these hooks run; its answer is read further down.
    call_guarded("la clôture de l'action", hooks.close_pending_action, std::string("annule"));
    call_guarded("la clôture de la dictée", hooks.close_pending_dictation);
    call_guarded("le point d'entrée", hooks.telemetry_entry_point, std::string("dictee"));
    // Clears a timing that an interrupted processing may have left behind, before this dictation's
    // processing can read it.
    set_timing(std::nullopt);
    call_guarded("la sonde d'écran", hooks.probe_screen);
    call_guarded("l'affichage de la barre", hooks.show_popup);
    emit_event(hooks, event::Start{flags.holding->load(), std::nullopt});
    if (!flags.holding->load()) {
        // Copied into the delayed call, which can run after the session has ended. For a held key,
        // release() raises the bar instead.
        auto raise = hooks.raise_popup_if_visible;
        if (raise)
            util::run_after(t.raise_delay,
                            [raise] { call_guarded("le retour au premier plan", raise); });
    }

    // The sender stays local to this function, so any return closes the channel. The processing
    // starts before the recording, and segments are transcribed while the user is still speaking.
    auto [segment_tx, segment_rx] = util::channel<Segment>();
    try {
        util::spawn_blocking_detached(
            [self = shared_from_this(),
             rx = std::make_shared<util::Receiver<Segment>>(std::move(segment_rx)),
             cancel = flags.cancel]() mutable { self->process(std::move(*rx), cancel); });
    } catch (...) {
        // No processing to free the slot: end the recording and free it here.
        log::log_line("dictée : le traitement n'a pas pu démarrer");
        capture_stop->store(true);
        // Listeners have already received Start, so an empty Done closes the dictation for them.
        emit_event(hooks, event::Done{std::string(), false});
        free_slot();
        return;
    }

    // Blocks until the capture answers. There are three results: a channel closed without an
    // answer, an error message, or the opened microphone.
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
        // Must be stored before the return closes the segment channel, so that the processing
        // finds mic_failed and tracks the dictation as an error.
        set_timing(DictationTiming{Clock::now(), {}, false, true});
        emit_event(hooks, event::Error{failure});
        return;
    }
    const Microphone microphone = **opened;
    log::log_line(fmt::format("dictée : micro « {} » ({})", microphone.name, microphone.id));
    emit_event(hooks, event::Microphone{microphone.name});

    Segmenter segmenter;
    const auto s = settings::load_settings();
    const auto limit = silence_limit(s.dictation_silence);
    const bool direct_insert = s.dictation_direct_insert;
    // Taken after the microphone has opened, so the opening time counts neither towards the limit
    // nor in the recorded duration.
    const auto start = Clock::now();
    auto last_level = start;
    bool mic_open_sent = false, problem_reported = false, by_silence = false;
    bool channel_closed = false;

    // Shared by the listening, grace and drain loops, so all blocks pass through one segmenter in
    // order.
    auto feed = [&](SampleBlock block) {
        segment_and_send(segmenter, segment_tx, std::move(block));
    };

    if (!flags.stop->load()) {
        do {
            // The overall limit applies to a held key too, unlike the silence rules below.
            if (Clock::now() - start >= t.limit) break;
            if (!flags.holding->load()) {
                bool silent_stop = false;
                if (segmenter.heard) {
                    // Counts 30 ms per quiet frame: a 1500 ms limit is met at 50 frames, and 2500
                    // ms at 84, since 83 make 2490.
                    if (limit && std::chrono::milliseconds(segmenter.quiet_run * 30) >= *limit)
                        silent_stop = true;
                } else if (segmenter.total_frames > 266) {
                    // Nothing was heard in 267 frames, about 8 seconds. This rule holds even when
                    // the silence setting is Never.
                    silent_stop = true;
                }
                if (silent_stop) {
                    log::log_line("dictée : silence, fin de l'écoute");
                    by_silence = true;
                    break;
                }
            }
            // The wait is short so that the stop flag, the limit and the level are still looked at
            // when no sound arrives.
            auto block = samples.recv_for(t.block_wait);
            if (block) {
                feed(std::move(*block));
            } else if (block.error() == util::RecvError::Closed) {
                // The capture has gone. Listening ends, but what was recorded up to now is still
                // processed.
                channel_closed = true;
                break;
            }
            auto now = Clock::now();
            if (now - last_level >= t.level_interval) {
                std::optional<float> r;
                if (!segmenter.recent_levels.empty()) r = segmenter.recent_levels.back();
                emit_event(hooks, event::Level{level_of(r)});
                last_level = now;
            }
            // True from the first frame that is not silent; sent once per dictation.
            if (!mic_open_sent && segmenter.silent_frames < segmenter.total_frames) {
                emit_event(hooks, event::MicOpen{});
                mic_open_sent = true;
            }
            if (!problem_reported) {
                if (auto p = microphone_problem(segmenter.total_frames, segmenter.silent_frames,
                                                segmenter.saturated_frames)) {
                    // Reported once at most, and listening continues, since the sound may still
                    // come back.
                    problem_reported = true;
                    log::log_line(fmt::format(
                        "dictée : {}", *p == MicrophoneProblem::Mute ? "Mute" : "Saturated"));
                    emit_event(hooks,
                               event::MicProblem{microphone_problem_text(*p, microphone.name)});
                }
            }
        } while (!flags.stop->load());
    }

    // Keeps recording briefly so that the end of the last word is not cut. After a silence there
    // is no word to save, and after a cancel or a closed channel there is nothing to wait for.
    if (!by_silence && !flags.cancel->load() && !channel_closed) {
        auto deadline = Clock::now() + t.grace;
        while (true) {
            // Waits for what is left until a fixed deadline, so a steady flow of blocks cannot
            // prolong the grace period.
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
    // Collects the blocks still on their way after the capture was told to stop, until the channel
    // closes or one wait passes without a block.
    while (true) {
        auto block = samples.recv_for(t.drain_wait);
        if (!block) break;
        feed(std::move(*block));
    }

    const float floor = segmenter.recent_levels.empty() ? std::numeric_limits<float>::max()
                                                        : segmenter.recent_levels.minimum();
    // At least 1, so the percentages below do not divide by zero when no frame arrived.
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
    // Sends the speech not yet cut into a segment. It has to happen before this function returns
    // and the channel closes.
    if (auto last = segmenter_finish(std::move(segmenter))) segment_tx.send(std::move(*last));

    const bool insert = flags.insert->load();
    const auto now = Clock::now();
    // Stored before the channel closes, because the processing takes it right after its last
    // segment. It carries the insert flag alone, while the event below also counts the
    // direct-insert setting.
    set_timing(DictationTiming{now, now - start, insert, false});
    emit_event(hooks, event::Stopped{by_silence, insert || direct_insert});
}

// ---- processing
// ----------------------------------------------------------------------------------

namespace {

// The processing's state from one segment to the next. Its hooks are a reference into the
// Dictation, which must outlive it.
struct Processing {
    const DictationHooks& hooks;
    std::chrono::milliseconds cloud_limit;
    std::shared_ptr<llm::Engine> engine_state;
    settings::Settings settings;
    // Empty means that no engine can be used any more: process() then drains the remaining
    // segments without transcribing them.
    std::optional<EngineKind> engine;
    // Shared by a segment's deltas and its final event; a second attempt on the other engine keeps
    // the same number.
    std::uint64_t index = 0;
    std::vector<std::string> texts;

    void take_text(const std::string& raw) {
        const auto vocabulary = hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
        std::string cleaned = clean_transcript(raw, vocabulary);
        emit_event(hooks, event::Segment{index, cleaned});
        // The event goes out even for an empty text, so listeners can replace the deltas they
        // showed, but an empty text does not reach the formatting.
        if (!cleaned.empty()) texts.push_back(std::move(cleaned));
        ++index;
    }
    void fail(const std::string& message) {
        emit_event(hooks, event::Error{message});
        // One failure ends transcription for the whole dictation. If the third of five segments
        // fails, the first two texts are kept and the last two are skipped.
        engine.reset();
        ++index;
    }
    // A hook that is not set counts as a module that is ready.
    bool ensure_module() { return hooks.ensure_audio_module ? hooks.ensure_audio_module() : true; }
    bool offline() const { return hooks.offline && hooks.offline(); }

    // Requires an engine, which process() checks before the call.
    void handle(const Segment& segment) {
        auto outcome = transcribe_segment(segment, index, engine_state.get(), settings, *engine,
                                          hooks, cloud_limit);
        if (outcome.kind == TranscriptionOutcome::Kind::Text) return take_text(outcome.text);
        if (outcome.kind == TranscriptionOutcome::Kind::Failed) return fail(outcome.text);
        // Retry: the other engine, once.
        const bool to_local = *engine == EngineKind::Remote;
        if (to_local) call(hooks.start_connectivity_probe);
        // On a result of 2 the switch is given up, and the user sees the message of the first
        // attempt.
        if (routing::check_engine_limits(settings, to_local, routing::RequestSize{}) == 2)
            return fail(outcome.text);
        const EngineKind next = to_local ? EngineKind::Local : EngineKind::Remote;
        std::string notice =
            outcome.text + " " +
            std::string(i18n::translate(to_local ? "Transcription sur cet ordinateur."
                                                 : "Transcription par l'IA cloud, en France."));
        emit_event(hooks, event::Notice{std::move(notice)});
        emit_event(hooks, event::Engine{engine_kind_name(next)});
        // The switch lasts: later segments go straight to this engine, though a Retry there can
        // switch back.
        engine = next;
        if (to_local && !ensure_module()) {
            engine.reset();
            return;
        }
        // A second Retry is treated as a failure, so one segment cannot bounce between the
        // engines.
        auto retry = transcribe_segment(segment, index, engine_state.get(), settings, *engine,
                                        hooks, cloud_limit);
        if (retry.kind == TranscriptionOutcome::Kind::Text) return take_text(retry.text);
        fail(retry.text);
    }
};

}  // namespace

// The body is guarded so that an exception still leads to the closing steps and to free_slot().
void Dictation::process(util::Receiver<Segment> segments, Flag cancel) {
    Processing p{hooks_, timings_.cloud_limit};
    bool done_sent = false;
    try {
        call(p.hooks.ensure_local_engine);
        call(p.hooks.note_user_activity);
        // Holding the shared_ptr keeps the engine object alive behind the raw pointers passed on
        // below.
        if (p.hooks.engine) p.engine_state = p.hooks.engine();
        // Read once, so a settings change during the dictation does not affect its transcription
        // or formatting.
        p.settings = routing::apply_skill_mode(settings::load_settings(), "dictee");
        const auto& s = p.settings;
        // Online use after onboarding needs an account or a token. Otherwise an error is shown and
        // the engine stays empty, so the segments are drained; offline, this check is passed over.
        if (s.onboarded && !s.account && util::trim(s.remote_token).empty() && !p.offline()) {
            emit_event(p.hooks,
                       event::Error{"[account_required] " +
                                    std::string(i18n::translate(
                                        "Crée ton compte gratuit pour continuer avec lumova."))});
        } else {
            auto choice = routing::choose_engine(s, false, routing::RequestSize{}, p.offline());
            if (choice.kind == routing::EngineChoice::Kind::Error) {
                emit_event(p.hooks, event::Error{choice.message});
            } else {
                p.engine = choice.kind == routing::EngineChoice::Kind::Local ? EngineKind::Local
                                                                             : EngineKind::Remote;
                emit_event(p.hooks, event::Engine{engine_kind_name(*p.engine)});
                if (*p.engine == EngineKind::Local && !p.ensure_module()) p.engine.reset();
            }
        }
        while (auto segment = segments.recv()) {
            // Skips instead of leaving the loop: it must run until the session has closed the
            // channel, or the slot could be freed while the microphone is still recording.
            if (!p.engine || cancel->load()) continue;
            p.handle(*segment);
        }
        auto timing = take_timing();
        std::uint64_t latency = 0, seconds = 0;
        bool insert = false, mic_failed = false;
        if (timing) {
            // Measured before the formatting, so the latency covers the transcription left after
            // the stop and not the formatting pass.
            auto since = Clock::now() - timing->stopped_at;
            latency = since > Clock::duration::zero()
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(since).count()
                          : 0;
            // Whole seconds, rounded down: 12.9 s is tracked as 12.
            seconds = std::chrono::duration_cast<std::chrono::seconds>(timing->recorded).count();
            insert = timing->insert;
            mic_failed = timing->mic_failed;
        }
        // Empty when no engine was available or the last one failed.
        const std::string engine_name = p.engine ? engine_kind_name(*p.engine) : std::string();
        if (cancel->load()) {
            // A cancelled dictation is tracked with zero words, and neither formatted nor counted
            // as usage.
            call(p.hooks.finish_dictation_tracking, engine_name, insert, seconds, latency,
                 std::uint64_t{0}, std::optional<std::string>("annule"));
            done_sent = true;  // a cancelled dictation ends without `done`
        } else {
            const Formatted result =
                format_segments(p.texts, p.engine_state.get(), p.settings, p.engine, p.hooks);
            const std::uint64_t words = count_words(result.text);
            // A dictation that lost its engine midway still delivers its text, but no usage is
            // recorded for it.
            if (p.engine && !result.text.empty())
                call_guarded("le relevé d'usage", p.hooks.record_usage, words, engine_name);
            std::optional<std::string> outcome;
            // Left empty when there are words. Without any, a missing engine or a microphone
            // failure is an error, and the rest is an empty dictation.
            if (words == 0) outcome = (!p.engine || mic_failed) ? "erreur" : "vide";
            // Guarded because an exception here would skip the event below and lose the formatted
            // text.
            call_guarded("le suivi de la dictée", p.hooks.finish_dictation_tracking, engine_name,
                         insert, seconds, latency, words, outcome);
            emit_event(p.hooks, event::Done{result.text, result.formatted});
            done_sent = true;
        }
    } catch (const std::exception& e) {
        log::log_line(fmt::format("dictée : traitement interrompu ({})", e.what()));
    } catch (...) {
        log::log_line("dictée : traitement interrompu");
    }
    if (!done_sent) {
        // The session may still be listening: the slot stays taken, and `done` waits, until it
        // has ended, so that nothing of this dictation runs once the slot is free. Its segments
        // are dropped.
        try {
            while (segments.recv()) {
            }
        } catch (...) {
        }
        // Whatever failed, the bar still gets the texts gathered so far.
        if (!cancel->load()) emit_event(p.hooks, event::Done{join_segments(p.texts), false});
    }
    // Comes last, after the closing event, so a new press cannot start a dictation while this one
    // is still emitting.
    free_slot();
}

// ---- the microphone test ----------------------------------------------------------------------

void Dictation::mic_test(std::optional<std::string> microphone, Flag stop,
                         util::Sender<std::expected<void, std::string>> started) const {
    const auto& t = timings_;
    const auto& hooks = hooks_;
    auto [sample_tx, samples] = util::channel<SampleBlock>();
    // Opens the microphone directly on the calling thread, which stays here until the test ends.
    // The capture has to live as long as the loop.
    auto capture = open_capture(microphone, std::move(sample_tx));
    if (!capture) {
        // The caller gets one answer on this channel, either this error or the success below.
        started.send(std::unexpected(capture.error()));
        return;
    }
    started.send({});
    const std::string name = (*capture)->microphone().name;
    // The segmenter only counts frames here; its segments are dropped.
    Segmenter segmenter;
    const auto begin = Clock::now();
    while (!stop->load() && Clock::now() - begin < t.mic_test_limit) {
        // Gathers the blocks that arrive within one cycle, then emits a single event for them,
        // even if none came.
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
        // Counted since the test began, so it turns true at the first frame that is not silent and
        // stays true.
        payload["open"] = segmenter.silent_frames < segmenter.total_frames;
        // Judged anew in each cycle on the running counts, so a mute report disappears once sound
        // arrives.
        if (auto p = microphone_problem(segmenter.total_frames, segmenter.silent_frames,
                                        segmenter.saturated_frames))
            payload["problem"] = microphone_problem_text(*p, name);
        else
            payload["problem"] = nullptr;
        if (hooks.events) {
            // A failed emit is ignored and the test goes on with the next cycle.
            try {
                hooks.events->emit(util::names::mic_test, std::move(payload));
            } catch (...) {
            }
        }
    }
}

}  // namespace lumova::dictation
