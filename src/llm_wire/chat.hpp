#pragma once
// What travels to and from a chat-completions server, without any transport: the chat turn, the
// options, the request body, the pieces of a streamed reply, the server's speed figures and the
// text of an error reply. Pure functions, so the stream parsing can be fuzzed on its own.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::llm {

struct ChatMessage {
    std::string role;
    std::string content;
    // Picture addresses (data URIs) sent as image parts before the text.
    std::vector<std::string> images;
    bool operator==(const ChatMessage&) const = default;
};

struct ChatOptions {
    std::optional<nlohmann::ordered_json> response_schema;  // a JSON schema the answer must follow
    float temperature = 0.0f;
    std::uint32_t max_tokens = 0;
    bool think = false;  // let the local model reason first
};

// The local server's speed figures, from the `timings` object of a reply.
struct Timings {
    double prompt_n = 0;
    double prompt_per_second = 0;
    double predicted_n = 0;
    double predicted_per_second = 0;
    bool operator==(const Timings&) const = default;
};

// Room added to max_tokens for the local model's reasoning.
inline constexpr std::uint32_t thinking_token_allowance = 2048;

nlohmann::ordered_json build_chat_body(bool remote, const std::vector<ChatMessage>& messages,
                                       const ChatOptions& options, bool stream);

// The payload of one stream line: the trimmed text after "data:", when the trimmed line starts
// with it; none for every other line.
std::optional<std::string_view> stream_payload(std::string_view line);

// The non-empty `choices[0].delta.content` of a stream chunk; none for anything else.
std::optional<std::string> parse_stream_delta(std::string_view chunk);
// Same for a whole (non-streamed) reply: `choices[0].message.content`.
std::optional<std::string> parse_message_content(const nlohmann::json& reply);

// The figures of a chunk that mentions "timings" and is JSON (0 for a missing or non-numeric
// figure); none otherwise, so most chunks are never parsed a second time.
std::optional<Timings> parse_timings(std::string_view chunk);
// The figures of a parsed reply's top-level `timings` (0 for missing ones).
Timings timings_of(const nlohmann::json& reply);

// The server's own message ("[code] message" when its code is a string), else the fallback.
std::string describe_error_reply(const std::optional<nlohmann::json>& reply,
                                 std::string_view fallback);

}  // namespace lumova::llm
