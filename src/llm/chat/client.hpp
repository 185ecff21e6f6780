#pragma once
// The one chat-completions client of both engines: the client and authorization rules, the
// refusal texts and an abort predicate, shared by the streamed chat, streamed requests over a
// ready body (transcription, readers) and whole replies read as JSON (measurements).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_wire/chat.hpp"
#include "settings/settings.hpp"
#include "util/http.hpp"

namespace lumova::llm {

struct ChatEndpoint {
    std::string base;  // ends in "/v1", no trailing "/"
    std::string token;
    bool remote = false;
};

struct ChatFailure {
    enum class Kind { NoReply, Failed };
    Kind kind;
    std::string message;
};

using ChatResult = std::expected<void, ChatFailure>;
// True drops the request: its connection is closed within 100 ms, nothing more is delivered.
using AbortPredicate = std::function<bool()>;

// Time-outs of the shared local client and of a cloud request.
inline constexpr std::chrono::seconds local_connect_timeout{2};
inline constexpr std::chrono::seconds local_idle_timeout{300};
inline constexpr std::chrono::seconds cloud_connect_timeout{10};
inline constexpr std::chrono::seconds cloud_idle_timeout{300};

// What a server may send: a streamed reply in all (some hundred thousand pieces), one line of it,
// the first bytes of a refusal kept to tell it, and a whole reply read as JSON.
inline constexpr std::uint64_t max_stream_bytes = 64ull << 20;
inline constexpr std::size_t max_stream_line_bytes = 1 << 20;
inline constexpr std::size_t max_refusal_bytes = 64 << 10;
inline constexpr std::uint64_t max_whole_reply_bytes = 8ull << 20;

ChatEndpoint local_endpoint(std::uint16_t port, std::string key);

// The cloud service's endpoint; fails unsent when the account's token is not readable yet.
std::expected<ChatEndpoint, ChatFailure> get_cloud_endpoint(const settings::Settings& settings);

// The shared connections of every local request of the process, built on first use.
std::shared_ptr<util::ConnectionCache> local_server_client();

// Client and authorization rules: time-outs, shared connections for the local server, the
// credential header and the JSON content type, on a POST to {base}{path}.
util::HttpRequest chat_request(const ChatEndpoint& endpoint, std::string_view path,
                               std::string body);

std::string describe_request_error(bool remote, const util::HttpError& error);
// A reply that went past `limit` bytes.
std::string describe_too_long(std::uint64_t limit);
// The refusal of a status outside 2xx with its body.
std::string describe_refusal(long status, std::string_view body);

ChatResult stream_chat(const ChatEndpoint& endpoint, const std::vector<ChatMessage>& messages,
                       const ChatOptions& options,
                       const std::function<void(std::string_view)>& on_delta,
                       const AbortPredicate& should_abort = {});
// The same over a ready JSON body sent to {base}{path}.
ChatResult stream_chat_body(const ChatEndpoint& endpoint, std::string body,
                            const std::function<void(std::string_view)>& on_delta,
                            const AbortPredicate& should_abort = {},
                            std::string_view path = "/chat/completions");

// A whole reply, whatever its status; the HTTP client's failure as it comes.
struct WholeReply {
    long status = 0;
    std::string body;
};
std::expected<WholeReply, util::HttpError> post_chat_whole(
    const ChatEndpoint& endpoint, std::string body, std::chrono::milliseconds limit,
    const AbortPredicate& should_abort = {}, std::string_view path = "/chat/completions");

// The local server's figures of the latest streamed local reply that carried them.
void record_timings(std::string_view chunk);
std::optional<Timings> take_last_timings();

}  // namespace lumova::llm
