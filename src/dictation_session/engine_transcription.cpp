/*
 * Turns one segment of audio samples into text on one of two engines and sorts the result into
 * three outcomes. The samples are encoded as WAV, then sent inside a chat request to the local
 * server, whose reply is streamed, or posted as they are to the cloud endpoint, whose reply is
 * read whole. Text carries the transcript, Retry means no answer was obtained and leaves the
 * caller free to try the other engine, and Failed ends the attempt with a message. Transcript text
 * is also published as Delta events under the segment's index.
 */
#include "dictation_session/engine_transcription.hpp"

#include <nlohmann/json.hpp>

#include "dictation/transcription.hpp"
#include "i18n/translate.hpp"
#include "llm/engine/engine.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace lumova::dictation {

std::string engine_kind_name(EngineKind kind) {
    return kind == EngineKind::Local ? "local" : "remote";
}

// Also empty when there is no engine object. The lock covers the reading of both port and key, so
// they belong to the same process. It is released before a request is sent, so the server can
// still stop in between.
std::optional<llm::ChatEndpoint> local_chat_endpoint(llm::Engine* engine) {
    if (!engine) return std::nullopt;
    std::lock_guard lock(engine->process_mutex);
    if (!engine->process) return std::nullopt;
    return llm::local_endpoint(engine->process->port, engine->process->api_key);
}

namespace {

// The transcript of one segment, a few sentences in a small JSON object.
constexpr std::uint64_t max_transcript_answer_bytes = 1 << 20;

TranscriptionOutcome transcribe_local(std::span<const float> samples, std::uint64_t index,
                                      llm::Engine* engine, const DictationHooks& hooks) {
    std::string wav = encode_wav_16k(samples);
    auto endpoint = local_chat_endpoint(engine);
    if (!endpoint)
        return {TranscriptionOutcome::Kind::Retry,
                std::string(i18n::translate("L'IA locale n'est pas prête."))};
    // Taken once an endpoint is known. The error return below leaves the guard without complete(),
    // which is called after a full stream.
    auto guard = llm::begin_local_request();
    std::string language = hooks.ui_language ? hooks.ui_language() : std::string("fr");
    std::string body =
        build_transcription_message(wav, transcription_token_limit(samples.size()), language);
    std::string transcript;
    // Pieces are published as they arrive and joined for the final result. If the stream breaks
    // midway, listeners have already seen some deltas, but the partial transcript is dropped.
    auto result = llm::stream_chat_body(*endpoint, std::move(body), [&](std::string_view delta) {
        transcript += delta;
        emit_event(hooks, event::Delta{index, std::string(delta)});
    });
    if (!result) {
        auto kind = result.error().kind == llm::ChatFailure::Kind::NoReply
                        ? TranscriptionOutcome::Kind::Retry
                        : TranscriptionOutcome::Kind::Failed;
        return {kind, result.error().message};
    }
    guard.complete();
    return {TranscriptionOutcome::Kind::Text, std::move(transcript)};
}

TranscriptionOutcome transcribe_cloud(std::span<const float> samples, std::uint64_t index,
                                      const settings::Settings& settings,
                                      const DictationHooks& hooks,
                                      std::chrono::milliseconds cloud_limit) {
    std::string wav = encode_wav_16k(samples);
    auto endpoint = llm::get_cloud_endpoint(settings);
    // Nothing has been sent yet, so a missing cloud endpoint is a Retry and the local engine can
    // still take the segment.
    if (!endpoint) return {TranscriptionOutcome::Kind::Retry, endpoint.error().message};
    std::vector<std::string> vocabulary =
        hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
    std::string language = hooks.ui_language ? hooks.ui_language() : std::string("fr");

    util::HttpRequest request;
    request.method = "POST";
    request.url = endpoint->base + "/audio/transcriptions";
    // The prefix is eight characters long, so "install:abc" puts "abc" in its own header; a token
    // without the prefix goes out as a bearer token.
    if (endpoint->token.starts_with("install:"))
        request.headers.emplace_back("x-lumova-install", endpoint->token.substr(8));
    else
        request.headers.emplace_back("Authorization", "Bearer " + endpoint->token);
    request.headers.emplace_back("Content-Type", "audio/wav");
    // The body is the bare WAV, so the vocabulary has to travel in a header, percent-encoded
    // because raw header values cannot hold line breaks.
    request.headers.emplace_back(
        "x-lumova-vocabulary", util::percent_encode(vocabulary_header_text(vocabulary, language)));
    request.body = std::move(wav);
    request.connect_timeout = llm::cloud_connect_timeout;
    request.total_timeout = cloud_limit;
    request.max_body_bytes = max_transcript_answer_bytes;
    // The status tells a request that never got an answer from a reply cut while it is read; a
    // refusal is told by its status, whatever then happens to its body.
    std::optional<long> status;
    request.on_headers = [&](long code, const util::Headers&) {
        status = code;
        return true;
    };
    auto response = util::http_request(request);
    if (hooks.account_refresh_debounced) hooks.account_refresh_debounced();
    if (response) status = response->status;
    // Tested before the missing response, so a 413 whose body was cut off is reported as a refusal
    // and not as a network error.
    if (status && (*status < 200 || *status > 299)) {
        // Stays empty when the body is missing or is not JSON; the fallback text with the status
        // is passed along for that case.
        std::optional<nlohmann::json> reply;
        if (response) {
            try {
                reply = nlohmann::json::parse(response->body);
            } catch (...) {
            }
        }
        auto fallback = i18n::translate_with_args("Le serveur a refusé l'audio ({status}).",
                                                  {{"status", util::status_text(*status)}});
        return {TranscriptionOutcome::Kind::Failed, llm::describe_error_reply(reply, fallback)};
    }
    if (!response) {
        // Without a status no headers ever came, so the other engine may try. With a 2xx status
        // the server had accepted the audio, and a lost or oversized body is a failure.
        if (!status)
            return {TranscriptionOutcome::Kind::Retry,
                    llm::describe_request_error(true, response.error())};
        if (response.error().kind == util::HttpError::Kind::TooLarge)
            return {TranscriptionOutcome::Kind::Failed,
                    llm::describe_too_long(max_transcript_answer_bytes)};
        return {TranscriptionOutcome::Kind::Failed,
                i18n::translate_with_args("Réponse illisible : {error}",
                                          {{"error", response.error().message}})};
    }
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(response->body);
    } catch (const std::exception& e) {
        return {TranscriptionOutcome::Kind::Failed,
                i18n::translate_with_args("Réponse illisible : {error}", {{"error", e.what()}})};
    }
    // Valid JSON without a string under "text", such as {"text": null}, gives an empty transcript
    // and still counts as Text.
    std::string text;
    if (reply.is_object() && reply.contains("text") && reply["text"].is_string())
        text = reply["text"].get<std::string>();
    // The whole transcript goes out as a single delta, so listeners handle both engines alike. It
    // must come before the move below.
    emit_event(hooks, event::Delta{index, text});
    return {TranscriptionOutcome::Kind::Text, std::move(text)};
}

}  // namespace

// Makes one attempt on the given engine and never switches by itself. The time limit applies to
// the cloud path alone.
TranscriptionOutcome transcribe_segment(std::span<const float> samples, std::uint64_t index,
                                        llm::Engine* engine, const settings::Settings& settings,
                                        EngineKind kind, const DictationHooks& hooks,
                                        std::chrono::milliseconds cloud_limit) {
    return kind == EngineKind::Local
               ? transcribe_local(samples, index, engine, hooks)
               : transcribe_cloud(samples, index, settings, hooks, cloud_limit);
}

}  // namespace lumova::dictation
