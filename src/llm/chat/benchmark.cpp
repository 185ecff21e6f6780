/*
 * Measures how fast the local model reads and writes, from the figures its server puts in the
 * reply. measure_local_speed builds a fixed prompt, posts it unstreamed and hands the body to
 * read_speed_round, which rejects a round too short to mean anything. The HTTP status is not
 * tested: a JSON error body without timings fails there for want of a writing speed.
 */
#include "llm/chat/benchmark.hpp"

#include <fmt/format.h>

namespace lumova::llm {

namespace {
constexpr std::string_view paragraph =
    "Le comité a examiné les devis reçus pour la rénovation des bureaux, les délais annoncés par "
    "chaque "
    "entreprise et les garanties proposées. ";
// The size counts bytes, and each accented letter takes two in UTF-8. Ten copies make 1450 bytes,
// so an edit that changes the prompt's length stops the build.
static_assert(paragraph.size() == 145);
}  // namespace

std::string benchmark_content(std::uint64_t round) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += paragraph;
    // With the round number first, two rounds differ from the start, and a server that reuses a
    // common prefix must still read the paragraphs again.
    return "Relevé " + std::to_string(round) + ". " + text +
           "\nÉcris les nombres de un à trente en toutes lettres, séparés par des virgules, sans "
           "rien d'autre.";
}

ChatOptions benchmark_options() {
    ChatOptions o;
    o.temperature = 0.0f;
    o.max_tokens = 48;
    o.think = false;
    return o;
}

std::expected<SpeedRound, std::string> read_speed_round(std::string_view body) {
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const nlohmann::json* t = nullptr;
    if (reply.is_object()) {
        auto it = reply.find("timings");
        if (it != reply.end() && it->is_object()) t = &*it;
    }
    auto number = [&](const char* key) -> std::optional<double> {
        if (!t) return std::nullopt;
        auto it = t->find(key);
        if (it == t->end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    std::optional<double> read;
    auto prompt_n = number("prompt_n");
    // Under 200 prompt tokens the reading speed is left empty, but the round can still succeed on
    // its writing speed.
    if (auto pps = number("prompt_per_second"); pps && prompt_n && *prompt_n >= 200) read = pps;
    double predicted = number("predicted_n").value_or(0.0);
    auto write = number("predicted_per_second");
    if (!write) return std::unexpected(std::string("chronométrage absent"));
    // A missing count was taken as 0 and fails here too; of the 48 tokens allowed, 16 are enough
    // and 15 are not.
    if (predicted < 16)
        return std::unexpected(fmt::format("mesure trop courte ({} tokens)", predicted));
    return SpeedRound{*write, read};
}

std::expected<SpeedRound, std::string> measure_local_speed(const ChatEndpoint& endpoint,
                                                           std::uint64_t round,
                                                           const AbortPredicate& should_abort) {
    std::vector<ChatMessage> messages{{"user", benchmark_content(round), {}}};
    auto body = build_chat_body(endpoint.remote, messages, benchmark_options(), false).dump();
    auto reply = post_chat_whole(endpoint, std::move(body), speed_round_limit, should_abort);
    if (!reply) return std::unexpected(reply.error().message);
    return read_speed_round(reply->body);
}

}  // namespace lumova::llm
