/*
 * Produces the final text of a dictation by sending it to a language model one paragraph at a
 * time. Segments are joined, spoken layout is applied, and the result is split at line feeds; each
 * non-blank piece is then requested, cleaned, checked and corrected in that order. A piece whose
 * request fails or whose rewrite strays falls back to the dictated words, so a bad reply never
 * loses text. The remote and local engines differ only inside the request step.
 */
#include "dictation_session/engine_formatting.hpp"

#include <expected>

#include "dictation/format.hpp"
#include "dictation/transcription.hpp"
#include "dictation/vocabulary.hpp"
#include "i18n/translate.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "log/log.hpp"
#include "util/text.hpp"

namespace lumova::dictation {

namespace {

// Sends one paragraph as a self-contained conversation, with no memory of the previous ones. The
// error carries a message instead of a partial reply.
std::expected<std::string, std::string> format_request(const std::string& piece,
                                                       llm::Engine* engine,
                                                       const settings::Settings& settings,
                                                       EngineKind kind,
                                                       const DictationHooks& hooks) {
    std::vector<llm::ChatMessage> messages{{"system", std::string(formatting_prompt()), {}},
                                           {"user", formatting_user_message(piece), {}}};
    llm::ChatOptions options;
    options.temperature = 0.0f;
    options.think = false;
    options.max_tokens = formatting_token_limit(piece);
    std::string reply;
    // Appends to reply by reference as the stream arrives, so reply is complete only once
    // stream_chat returns without an error.
    auto collect = [&](std::string_view d) { reply += d; };
    if (kind == EngineKind::Remote) {
        auto endpoint = llm::get_cloud_endpoint(settings);
        if (!endpoint) {
            if (hooks.account_refresh_debounced) hooks.account_refresh_debounced();
            return std::unexpected(endpoint.error().message);
        }
        auto result = llm::stream_chat(*endpoint, messages, options, collect);
        // Comes before the result is tested, so the refresh is requested after a failed stream
        // too. The hook is optional, hence the check.
        if (hooks.account_refresh_debounced) hooks.account_refresh_debounced();
        if (!result) return std::unexpected(result.error().message);
        return reply;
    }
    auto endpoint = local_chat_endpoint(engine);
    if (!endpoint)
        return std::unexpected(std::string(i18n::translate("L'IA locale n'est pas encore prête.")));
    (void)llm::take_last_timings();
    auto guard = llm::begin_local_request();
    auto result = llm::stream_chat(*endpoint, messages, options, collect);
    // Leaving here destroys the guard without complete() and does not record the prompt as warm;
    // both happen only after a full reply.
    if (!result) return std::unexpected(result.error().message);
    llm::remember_warm_prompt(messages);
    guard.complete();
    return reply;
}

}  // namespace

std::uint64_t count_words(std::string_view text) { return util::split_whitespace(text).size(); }

Formatted format_dictation(const std::string& dictated, llm::Engine* engine,
                           const settings::Settings& settings, EngineKind kind,
                           const DictationHooks& hooks) {
    emit_event(hooks, event::Formatting{dictated});
    // Read once, so every paragraph is corrected with the same list. Without the hook the list is
    // empty and correction changes nothing.
    const auto vocabulary = hooks.vocabulary ? hooks.vocabulary() : std::vector<std::string>{};
    Formatted out;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = dictated.find('\n', start);
        std::string piece =
            dictated.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A blank piece costs no request and leaves the formatted flag alone, but keeps its place:
        // "a\n\nb" gives three lines, the middle one empty.
        if (util::is_blank(piece)) {
            lines.emplace_back();
        } else {
            auto reply = format_request(piece, engine, settings, kind, hooks);
            std::optional<std::string> accepted;
            if (reply) {
                std::string cleaned = clean_formatting_reply(*reply);
                // Must run before the vocabulary correction, whose replacements could otherwise
                // count as changed words and reject a faithful rewrite.
                if (formatting_keeps_words(piece, cleaned))
                    accepted = correct_vocabulary(cleaned, vocabulary);
            }
            if (accepted) {
                lines.push_back(std::move(*accepted));
            } else {
                log::log_line("dictée : mise en forme écartée pour un paragraphe");
                // One refused paragraph clears the flag for the whole text, yet the loop goes on
                // and the others can still be rewritten. The fallback is the dictated piece,
                // trimmed and without vocabulary correction.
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

std::string join_segments(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += ' ';
        joined += texts[i];
    }
    return joined;
}

Formatted format_segments(const std::vector<std::string>& texts, llm::Engine* engine,
                          const settings::Settings& settings, std::optional<EngineKind> kind,
                          const DictationHooks& hooks) {
    // The layout is applied to the joined text, before any split into paragraphs, so a command may
    // span two segments.
    std::string dictated = apply_spoken_format(join_segments(texts));
    // Also guards the dereference of kind below. Empty text returns here, before any event or
    // request.
    if (!kind || dictated.empty()) return {dictated, false};
    return format_dictation(dictated, engine, settings, *kind, hooks);
}

}  // namespace lumova::dictation
