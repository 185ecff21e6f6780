/*
 * Reads recordings and scanned pages with the local model, behind the single function that
 * local_reader returns. Each segment or page is one request, made after a stop check and with the
 * server's address read afresh, and progress goes out through the update sink. Recording segments
 * come from a producer running alongside, so every early return inside that loop first shuts the
 * producer down. An error or a stop discards what was read so far; no partial text is returned.
 */
#include "documents_reading/local_reading.hpp"

#include <cmath>
#include <exception>
#include <mutex>

#include "context/vocabulary.hpp"
#include "dictation/cleanup.hpp"
#include "dictation/format.hpp"
#include "dictation/transcription.hpp"
#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "llm/chat/client.hpp"
#include "llm/engine/audio_module.hpp"
#include "media/recording.hpp"
#include "util/channel.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace lumova::documents {
namespace {

namespace ru = llm::run_update;

std::string tr(std::string_view s) { return std::string(i18n::translate(s)); }

void send(const llm::RunSink& updates, llm::RunUpdate u) {
    if (updates) updates(std::move(u));
}

// An empty check means the reading can't be stopped.
bool moved(const StopCheck& stopped) { return stopped && stopped(); }

// NaN and negative values give 0 and large ones saturate, because casting a double outside the
// integer's range is undefined.
std::uint32_t held_u32(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::string transcription_label(std::uint32_t done, std::uint32_t total) {
    return i18n::translate_with_args(
        "Transcription sur ce PC · {done} min sur {total}",
        {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
}

// The running server's address and key, read under its lock.
std::optional<llm::ChatEndpoint> running_endpoint(llm::Engine& engine) {
    // The lock covers only the reading of port and key, not the request that follows. Callers ask
    // again before each request, so a server that has gone in the meantime shows up as a missing
    // endpoint.
    std::lock_guard lock(engine.process_mutex);
    if (!engine.process) return std::nullopt;
    return llm::local_endpoint(engine.process->port, engine.process->api_key);
}

}  // namespace

std::expected<void, std::string> prepare_engine_for_media(llm::Engine& engine,
                                                          const llm::RunSink& updates) {
    // ensure_audio_module only answers true or false, so the reason is caught through the error
    // callback. Both callbacks hold references to locals and to the caller's sink, and are valid
    // for this call only.
    std::string error;
    llm::ModuleSink sink;
    sink.notice = [&](std::string m) { send(updates, ru::Notice{std::move(m)}); };
    sink.error = [&](std::string m) { error = std::move(m); };
    if (llm::ensure_audio_module(engine, sink)) return {};
    return std::unexpected(std::move(error));
}

// 90 seconds gives 2 minutes; 20 seconds rounds to 0 and is raised to 1, so a label never shows a
// total of zero.
std::uint32_t recording_total_minutes(double seconds) {
    const double rounded = std::round(seconds / 60.0);  // halves away from zero
    return std::max<std::uint32_t>(held_u32(rounded), 1);
}

// Segments are transcribed one by one in the order they arrive, cleaned, then joined and formatted
// as one text. The engine is prepared before the producer starts, so a failure there leaves
// nothing to shut down.
std::expected<std::string, std::string> transcribe_recording_locally(llm::Engine& engine,
                                                                     const std::string& path,
                                                                     double seconds,
                                                                     const StopCheck& stopped,
                                                                     const llm::RunSink& updates) {
    if (auto ready = prepare_engine_for_media(engine, updates); !ready)
        return std::unexpected(ready.error());
    const std::uint32_t total = recording_total_minutes(seconds);
    send(updates, ru::Progress{transcription_label(0, total), 0.0f});

    auto [tx, rx] = util::channel<media::RecordingSegment>(media::segment_channel_capacity);
    // The producer takes over the sending side; this function keeps only the receiver, whose end
    // of data ends the loop below.
    auto producer = media::spawn_recording_segments(path, std::move(tx));
    // Dropping the receiving side stops the producer; its task is awaited so it never outlives
    // the recording's path.
    auto stop_producer = [&] {
        // The drop has to come before the wait: a producer held up by a full channel could
        // otherwise never finish, and the wait would not return.
        rx.drop();
        producer.wait();
    };
    const std::vector<std::string> vocabulary = context::current_vocabulary();
    const std::string language(i18n::ui_language());
    // At least one second, so the progress fraction never divides by zero.
    const double whole = std::max(seconds, 1.0);
    std::vector<std::string> pieces;
    while (auto segment = rx.recv()) {
        // Checked once per segment; a request already streaming runs to its end before a stop is
        // noticed.
        if (moved(stopped)) {
            stop_producer();
            return std::unexpected(std::string(stopped_text));
        }
        auto endpoint = running_endpoint(engine);
        if (!endpoint) {
            stop_producer();
            return std::unexpected(tr("L'IA locale n'est pas prête."));
        }
        const std::string wav = dictation::encode_wav_16k(segment->samples);
        auto guard = llm::begin_local_request();
        std::string body = dictation::build_transcription_message(
            wav, dictation::transcription_token_limit(segment->samples.size()), language);
        std::string text;
        auto result = llm::stream_chat_body(*endpoint, std::move(body),
                                            [&](std::string_view delta) { text.append(delta); });
        if (!result) {
            stop_producer();
            return std::unexpected(std::move(result.error().message));
        }
        // Reached only after a successful stream; on an error the guard is destroyed without it.
        guard.complete();
        std::string cleaned = dictation::clean_transcript(text, vocabulary);
        // A segment with no words left after cleaning adds nothing, not even a separating space.
        if (!cleaned.empty()) pieces.push_back(std::move(cleaned));
        // Whole minutes done, capped at the total: for a recording given as 600 seconds, a segment
        // at 665 shows 10, not 11.
        const std::uint32_t done = std::min(held_u32(std::floor(segment->seconds / 60.0)), total);
        send(updates, ru::Progress{transcription_label(done, total),
                                   static_cast<float>(segment->seconds / whole)});
    }
    std::optional<ReadFailure> failure;
    try {
        // The end of the segments doesn't tell success from failure; only the producer's result
        // does. It is read before joining, so a recording that broke off midway isn't returned as
        // a complete transcript.
        failure = producer.get();
    } catch (const std::exception&) {
        return std::unexpected(tr("La lecture de l'enregistrement s'est interrompue."));
    }
    if (failure) return std::unexpected(failure->title + " : " + failure->detail);
    std::string joined;
    for (const auto& p : pieces) {
        if (!joined.empty()) joined += ' ';
        joined += p;
    }
    // Applied once to the joined text, so words on both sides of a segment cut are seen together.
    std::string formatted = dictation::apply_spoken_format(joined);
    if (util::is_blank(formatted))
        return std::unexpected(tr("Aucune parole entendue dans cet enregistrement."));
    return formatted;
}

// Pages are read in order, each as its own request with a single picture. No pages gives an empty
// text, not an error, and an error on any page drops the pages before it.
std::expected<std::string, std::string> read_scanned_pages_locally(llm::Engine& engine,
                                                                   std::span<const Bytes> pages,
                                                                   const StopCheck& stopped,
                                                                   const llm::RunSink& updates) {
    const std::size_t count = pages.size();
    bool prepared = false;
    std::string out;
    llm::ChatOptions options;
    options.temperature = 0.0f;
    options.max_tokens = scan_page_max_tokens;
    options.think = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (moved(stopped)) return std::unexpected(std::string(stopped_text));
        // Sent before the page is read, so the fraction counts finished pages: page 4 of 4 shows
        // 0.75.
        send(updates,
             ru::Progress{i18n::translate_with_args(
                              "Lecture des pages sur ce PC · {page} sur {count}",
                              {{"page", std::to_string(i + 1)}, {"count", std::to_string(count)}}),
                          static_cast<float>(i) / static_cast<float>(count)});
        // Prepared once, and only after the first stop check, so an empty or already stopped
        // reading never starts the engine's preparation.
        if (!prepared) {
            if (auto ready = prepare_engine_for_media(engine, updates); !ready)
                return std::unexpected(ready.error());
            prepared = true;
        }
        auto endpoint = running_endpoint(engine);
        if (!endpoint) return std::unexpected(tr("L'IA locale n'est pas encore prête."));
        const auto& jpeg = pages[i];
        std::vector<llm::ChatMessage> messages{
            {"user",
             std::string(scan_page_instruction),
             {"data:image/jpeg;base64," +
              util::base64_encode(
                  std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))}}};
        (void)llm::take_last_timings();
        auto guard = llm::begin_local_request();
        std::string answer;
        auto result = llm::stream_chat(*endpoint, messages, options,
                                       [&](std::string_view delta) { answer.append(delta); });
        if (!result) return std::unexpected(std::move(result.error().message));
        guard.complete();
        if (!out.empty()) out += "\n\n";
        // The heading is written even when the answer is blank, which keeps the numbers in step
        // with the scan.
        out += "Page " + std::to_string(i + 1) + "\n";
        out += util::trim(answer);
    }
    return out;
}

LocalReader local_reader() {
    return [](const CapturedFile& file, const llm::RunSink& sink, const StopCheck& stopped,
              llm::Engine& engine) -> std::expected<std::string, std::string> {
        // A failed file has null content and, like a document or a picture, falls through to the
        // empty text at the end. A transcript or scan text that already exists isn't looked at
        // here: the file is read again.
        const auto* content = file.file_content();
        if (const auto* audio = content ? std::get_if<Audio>(content) : nullptr)
            return transcribe_recording_locally(engine, file.path, audio->seconds, stopped, sink);
        if (const auto* scan = content ? std::get_if<Scan>(content) : nullptr)
            return read_scanned_pages_locally(engine, scan->pages, stopped, sink);
        return std::string();
    };
}

}  // namespace lumova::documents
