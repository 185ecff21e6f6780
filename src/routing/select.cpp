/*
 * Runs a chat on the chosen engine and, if that engine couldn't be used, at most once on the
 * other. Notices and streamed text go through the same sink, and the result records which engine
 * answered. The attempt, the limit check and the probe come in as seams; attempt and limits are
 * called without a check, so both must be set.
 */
#include "routing/select.hpp"

#include "i18n/translate.hpp"

namespace lumova::routing {

namespace {

// A text that ends without a full stop (a library's description, a service's message) gets one
// before another sentence follows it.
std::string as_sentence(std::string text) {
    // The ellipsis is several bytes in UTF-8, hence a comparison of string endings rather than of
    // the last char.
    for (std::string_view end : {".", "!", "?", "…"})
        if (text.ends_with(end)) return text;
    text.push_back('.');
    return text;
}

}  // namespace

SelectSeams default_select_seams() {
    SelectSeams s;
    s.attempt = [](llm::Engine& engine, const settings::Settings& settings,
                   const std::vector<llm::ChatMessage>& messages, const llm::ChatOptions& options,
                   bool remote, bool wait_for_download, const llm::RunSink& sink) {
        return llm::run_chat_on_engine(engine, settings, messages, options, remote,
                                       wait_for_download, sink);
    };
    s.limits = [](const settings::Settings& settings, bool local_asked, const RequestSize& size) {
        return check_engine_limits(settings, local_asked, size);
    };
    return s;
}

std::expected<SelectedAnswer, std::string> select_request_engine(
    const std::vector<llm::ChatMessage>& messages, const llm::RunSink& sink, llm::Engine& engine,
    const settings::Settings& settings, const llm::ChatOptions& options,
    const RequestSize& estimate, bool remote_chosen, const SelectSeams& seams) {
    auto notice = [&](std::string text) {
        if (sink) sink(llm::run_update::Notice{std::move(text)});
    };
    if (!remote_chosen && options.think)
        notice(std::string(i18n::translate(
            "lumova réfléchit avant de répondre : environ une minute sur cet ordinateur.")));

    // Passed as wait_for_download: the first attempt waits for a download only when the cloud
    // can't step in, since otherwise switching is quicker than waiting.
    const bool cloud_unavailable = settings.engine_mode == settings::EngineMode::Local ||
                                   seams.limits(settings, false, estimate) != 1;

    auto first =
        seams.attempt(engine, settings, messages, options, remote_chosen, cloud_unavailable, sink);
    if (first) return SelectedAnswer{std::move(*first), !remote_chosen};
    const auto& failure = first.error();
    // Once text has streamed, a second engine would write its answer after the partial one, so the
    // first error is returned as it is.
    if (failure.failure.kind == llm::ChatFailure::Kind::Failed || failure.streamed)
        return std::unexpected(failure.failure.message);

    // Nothing reached the page and the engine could not be used: the other one may take over.
    if (remote_chosen && seams.start_probe) seams.start_probe();
    const bool other_remote = !remote_chosen;
    // The limits are asked again for the switch itself. From local to cloud the answer must be 1,
    // from cloud to local it must be 0; a 2 fails both ways and leaves the first error standing.
    const int limits = seams.limits(settings, !other_remote, estimate);
    if (limits != (other_remote ? 1 : 0)) return std::unexpected(failure.failure.message);

    notice(failure.failure.message + " " +
           std::string(i18n::translate(other_remote ? "Traitement par l'IA cloud, en France."
                                                    : "Traitement sur cet ordinateur.")));
    // No engine is left after this one, so the attempt waits for a download in either direction.
    auto second = seams.attempt(engine, settings, messages, options, other_remote, true, sink);
    if (second) return SelectedAnswer{std::move(*second), !other_remote};
    // Both engines were tried: the error names each one's failure, in the order tried.
    return std::unexpected(as_sentence(failure.failure.message) + " " +
                           second.error().failure.message);
}

}  // namespace lumova::routing
