/*
 * Builds the JSON body of a chat request and reads what comes back. For a streamed reply,
 * stream_payload strips a line down to its payload, which parse_stream_delta and parse_timings
 * then each parse on their own; a whole reply goes already parsed to parse_message_content and
 * timings_of. The readers check the type at each level before going deeper, so malformed or
 * unexpected JSON ends in none, zeros or the fallback text instead of an exception. No state is
 * kept between calls.
 */
#include "llm_wire/chat.hpp"

#include <cmath>

#include "util/text.hpp"

namespace lumova::llm {

using ojson = nlohmann::ordered_json;

nlohmann::ordered_json build_chat_body(bool remote, const std::vector<ChatMessage>& messages,
                                       const ChatOptions& options, bool stream) {
    // A remote server never gets the thinking setup, even when options.think is set.
    const bool thinking = options.think && !remote;
    ojson list = ojson::array();
    for (const auto& m : messages) {
        ojson msg = ojson::object();
        msg["role"] = m.role;
        // Without pictures the content is a plain string; with them it becomes an array of parts,
        // closed by the text part even if that text is empty.
        if (m.images.empty()) {
            msg["content"] = m.content;
        } else {
            ojson parts = ojson::array();
            for (const auto& url : m.images)
                parts.push_back(ojson{{"type", "image_url"}, {"image_url", ojson{{"url", url}}}});
            parts.push_back(ojson{{"type", "text"}, {"text", m.content}});
            msg["content"] = std::move(parts);
        }
        list.push_back(std::move(msg));
    }
    ojson body = ojson::object();
    body["messages"] = std::move(list);
    const double t = static_cast<double>(options.temperature);
    // JSON has no NaN or infinity, so such a temperature goes out as null.
    if (std::isfinite(t))
        body["temperature"] = t;
    else
        body["temperature"] = nullptr;
    // Held in 64 bits so that adding the allowance cannot wrap a large 32-bit limit. With thinking
    // on, 1000 becomes 3048, which leaves the answer its 1000 tokens beside the reasoning.
    std::uint64_t max_tokens = options.max_tokens;
    if (thinking) max_tokens += thinking_token_allowance;
    body["max_tokens"] = max_tokens;
    body["stream"] = stream;
    // Each kind of server gets its own switch. The local one is told enable_thinking even when it
    // is false, so its template's default does not decide.
    if (remote)
        body["reasoning_effort"] = "none";
    else
        body["chat_template_kwargs"] = ojson{{"enable_thinking", thinking}};
    if (options.response_schema) {
        body["response_format"] = ojson{
            {"type", "json_schema"},
            {"json_schema",
             ojson{{"name", "sortie"}, {"strict", true}, {"schema", *options.response_schema}}}};
    }
    return body;
}

// "data: [DONE]" gives "[DONE]", which is not JSON, so the parsers below answer none for it. A
// bare "data:" gives an empty view, not none. The result is a view: the line must outlive it.
std::optional<std::string_view> stream_payload(std::string_view line) {
    auto trimmed = util::trim(line);
    if (!trimmed.starts_with("data:")) return std::nullopt;
    return util::trim(trimmed.substr(5));
}

namespace {
nlohmann::json parse_quietly(std::string_view text) {
    // The last argument turns exceptions off: bad input gives a discarded value, which callers
    // must test with is_discarded() before use.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

double number_or_zero(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return 0.0;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}
}  // namespace

// A chunk that carries only a role, or an empty content, gives none, so a caller receives only
// text worth appending.
std::optional<std::string> parse_stream_delta(std::string_view chunk) {
    auto j = parse_quietly(chunk);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto choices = j.find("choices");
    if (choices == j.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return std::nullopt;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return std::nullopt;
    auto text = content->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Unlike the stream version, an empty content is returned as an empty string; none means the reply
// did not have the expected shape.
std::optional<std::string> parse_message_content(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

Timings timings_of(const nlohmann::json& reply) {
    Timings t;
    if (!reply.is_object()) return t;
    auto it = reply.find("timings");
    if (it == reply.end()) return t;
    t.prompt_n = number_or_zero(*it, "prompt_n");
    t.prompt_per_second = number_or_zero(*it, "prompt_per_second");
    t.predicted_n = number_or_zero(*it, "predicted_n");
    t.predicted_per_second = number_or_zero(*it, "predicted_per_second");
    return t;
}

std::optional<Timings> parse_timings(std::string_view chunk) {
    // A cheap text search spares most chunks the parse. It does not look at where the word stands:
    // JSON with "timings" only at a deeper level passes and yields all zeros, not none.
    if (chunk.find("\"timings\"") == std::string_view::npos) return std::nullopt;
    auto j = parse_quietly(chunk);
    if (j.is_discarded()) return std::nullopt;
    return timings_of(j);
}

// An error with code "busy" and message "Try later" gives "[busy] Try later"; with the number 503
// as code it gives just "Try later". Without a string message the fallback is used, whatever the
// code.
std::string describe_error_reply(const std::optional<nlohmann::json>& reply,
                                 std::string_view fallback) {
    if (!reply || !reply->is_object()) return std::string(fallback);
    auto err = reply->find("error");
    if (err == reply->end() || !err->is_object()) return std::string(fallback);
    auto message = err->find("message");
    if (message == err->end() || !message->is_string()) return std::string(fallback);
    std::string text = message->get<std::string>();
    auto code = err->find("code");
    if (code != err->end() && code->is_string())
        return "[" + code->get<std::string>() + "] " + text;
    return text;
}

}  // namespace lumova::llm
