/*
 * Sends chat requests to the local server or the cloud service and puts failures into words for
 * the user. An endpoint comes from local_endpoint or get_cloud_endpoint, chat_request applies the
 * rules common to both ways of sending, then stream_chat_body delivers the reply piece by piece or
 * post_chat_whole returns it in one block. A failed stream gives a ChatFailure with its message
 * ready, while a whole reply leaves the HTTP error to the caller. Timings of local streams pass
 * through one slot for the process, guarded by a mutex.
 */
#include "llm/chat/client.hpp"

#include <mutex>

#include "i18n/translate.hpp"
#include "util/text.hpp"

namespace lumova::llm {

namespace {
std::mutex timings_mutex;
// Holds one set of figures for all local streams, so a later stream replaces what an earlier one
// left untaken.
std::optional<Timings> last_timings;

constexpr std::chrono::milliseconds done_grace{200};
constexpr std::string_view keyring_not_ready =
    "Le trousseau de clés ne répond pas encore : réessaie dans un instant.";
}  // namespace

ChatEndpoint local_endpoint(std::uint16_t port, std::string key) {
    return {"http://127.0.0.1:" + std::to_string(port) + "/v1", std::move(key), false};
}

std::expected<ChatEndpoint, ChatFailure> get_cloud_endpoint(const settings::Settings& s) {
    // Paths are appended with their own leading slash, so a setting ending in "/v1//" is cut to
    // "/v1" and gives "/v1/chat/completions".
    std::string base(util::trim(s.remote_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Without an account the user's own token is used when it is not blank; with one, only the
    // account's token counts and remote_token is ignored. If neither gives a token, the
    // installation's identifier stands in, under a prefix that chat_request recognises.
    std::string token;
    if (!s.account) {
        std::string own(util::trim(s.remote_token));
        if (!own.empty()) token = own;
    } else {
        // A signed-in user whose token the keyring has not given yet must not be sent as an
        // anonymous installation.
        if (s.account->token_unknown)
            return std::unexpected(ChatFailure{ChatFailure::Kind::NoReply,
                                               std::string(i18n::translate(keyring_not_ready))});
        if (!s.account->token.empty()) token = s.account->token;
    }
    if (token.empty()) token = "install:" + s.install_id;
    return ChatEndpoint{base, token, true};
}

std::shared_ptr<util::ConnectionCache> local_server_client() {
    static const auto cache = std::make_shared<util::ConnectionCache>();
    return cache;
}

util::HttpRequest chat_request(const ChatEndpoint& ep, std::string_view path, std::string body) {
    util::HttpRequest req;
    req.method = "POST";
    req.url = ep.base + std::string(path);
    req.body = std::move(body);
    // A redirect is therefore not followed with the credential: its 3xx status falls outside 2xx
    // and is reported as a refusal.
    req.follow_redirects = false;
    if (ep.remote) {
        req.connect_timeout = cloud_connect_timeout;
        req.low_speed_time = cloud_idle_timeout;
    } else {
        req.connect_timeout = local_connect_timeout;
        req.low_speed_time = local_idle_timeout;
        req.connections = local_server_client();
    }
    req.low_speed_bytes = 1;
    // The prefix is eight characters long, so "install:abc" sends "abc" in the installation header
    // and no Authorization header at all.
    if (ep.token.starts_with("install:"))
        req.headers.emplace_back("x-lumova-install", ep.token.substr(8));
    else
        req.headers.emplace_back("Authorization", "Bearer " + ep.token);
    req.headers.emplace_back("Content-Type", "application/json");
    return req;
}

std::string describe_request_error(bool remote, const util::HttpError& error) {
    if (remote)
        return std::string(
            i18n::translate("Le serveur lumova est injoignable (connexion Internet ?)."));
    return i18n::translate_with_args("L'IA locale ne répond pas : {error}",
                                     {{"error", error.message}});
}

std::string describe_too_long(std::uint64_t limit) {
    return i18n::translate_with_args("Réponse trop longue : le serveur a envoyé plus de {size} Mio.",
                                     {{"size", std::to_string(limit >> 20)}});
}

std::string describe_refusal(long status, std::string_view body) {
    std::optional<nlohmann::json> reply;
    // The last argument makes the parser return a discarded value instead of throwing. An HTML
    // page, or JSON cut at max_refusal_bytes, then leaves the reply empty and the text rests on
    // the status.
    auto j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!j.is_discarded()) reply = std::move(j);
    auto fallback = i18n::translate_with_args("Le modèle a refusé la requête ({status}).",
                                              {{"status", util::status_text(status)}});
    return describe_error_reply(reply, fallback);
}

ChatResult stream_chat(const ChatEndpoint& ep, const std::vector<ChatMessage>& messages,
                       const ChatOptions& options,
                       const std::function<void(std::string_view)>& on_delta,
                       const AbortPredicate& should_abort) {
    return stream_chat_body(ep, build_chat_body(ep.remote, messages, options, true).dump(),
                            on_delta, should_abort);
}

ChatResult stream_chat_body(const ChatEndpoint& ep, std::string body,
                            const std::function<void(std::string_view)>& on_delta,
                            const AbortPredicate& should_abort, std::string_view path) {
    auto req = chat_request(ep, path, std::move(body));
    req.max_body_bytes = max_stream_bytes;
    // The callbacks below share these locals by reference, which holds because http_request has
    // returned before they go out of scope. The status must be known before the body, since it
    // decides whether bytes are a stream or a refusal.
    bool headers_seen = false;
    bool refused = false;
    bool done = false;
    long status = 0;
    std::string refusal_body;
    util::LineSplitter lines(max_stream_line_bytes);
    // After "[DONE]" the rest of the body is read and ignored, so the connection can serve the
    // next request; a server that keeps the body open is left after a short grace.
    std::chrono::steady_clock::time_point done_at;
    req.should_abort = [&] {
        if (should_abort && should_abort()) return true;
        return done && std::chrono::steady_clock::now() - done_at > done_grace;
    };
    req.on_headers = [&](long code, const util::Headers&) {
        headers_seen = true;
        status = code;
        refused = code < 200 || code > 299;
        return true;
    };
    req.on_data = [&](std::string_view bytes) {
        if (refused) {
            // Its first bytes tell the refusal; the rest is not read.
            refusal_body.append(bytes.substr(0, max_refusal_bytes - refusal_body.size()));
            return refusal_body.size() < max_refusal_bytes;
        }
        if (done) return true;
        // Lines are decoded only once whole: a character split between reads stays intact.
        for (const auto& line : lines.push(bytes)) {
            if (done) break;
            auto payload = stream_payload(line);
            if (!payload) continue;
            if (*payload == "[DONE]") {
                done = true;
                done_at = std::chrono::steady_clock::now();
                // Leaves the lines that follow in this same read undelivered, while the transfer
                // goes on.
                return true;
            }
            // One payload may carry figures, text, both or neither, so each is looked for on its
            // own.
            if (!ep.remote) record_timings(*payload);
            if (auto piece = parse_stream_delta(*payload)) on_delta(*piece);
        }
        // Stops the transfer on an oversized line, after the whole lines of this read were
        // delivered; the cause is found again below through too_long.
        return !lines.too_long();
    };
    auto resp = util::http_request(req);
    // Tested before the transfer's own result: once "[DONE]" was seen the reply is complete, even
    // if the grace ran out or the connection then broke.
    if (done) return {};
    if (!resp) {
        // NoReply is kept for a request that got no status. The refusal is tested next, as its cut
        // transfer would otherwise read as an interrupted reply.
        if (!headers_seen)
            return std::unexpected(ChatFailure{ChatFailure::Kind::NoReply,
                                               describe_request_error(ep.remote, resp.error())});
        if (refused)
            return std::unexpected(
                ChatFailure{ChatFailure::Kind::Failed, describe_refusal(status, refusal_body)});
        if (lines.too_long())
            return std::unexpected(ChatFailure{
                ChatFailure::Kind::Failed,
                i18n::translate_with_args(
                    "Réponse illisible : le serveur a envoyé une ligne de plus de {size} Mio.",
                    {{"size", std::to_string(max_stream_line_bytes >> 20)}})});
        if (resp.error().kind == util::HttpError::Kind::TooLarge)
            return std::unexpected(
                ChatFailure{ChatFailure::Kind::Failed, describe_too_long(max_stream_bytes)});
        return std::unexpected(
            ChatFailure{ChatFailure::Kind::Failed,
                        i18n::translate_with_args("Réponse interrompue : {error}",
                                                  {{"error", resp.error().message}})});
    }
    if (refused || resp->status < 200 || resp->status > 299)
        return std::unexpected(
            ChatFailure{ChatFailure::Kind::Failed, describe_refusal(resp->status, refusal_body)});
    return {};  // the body ended, with or without "[DONE]"; a partial last line is dropped
}

std::expected<WholeReply, util::HttpError> post_chat_whole(const ChatEndpoint& ep, std::string body,
                                                           std::chrono::milliseconds limit,
                                                           const AbortPredicate& should_abort,
                                                           std::string_view path) {
    auto req = chat_request(ep, path, std::move(body));
    // Bounds the whole exchange, where a stream has only its idle limit and may last as long as
    // pieces keep coming.
    req.total_timeout = limit;
    req.max_body_bytes = max_whole_reply_bytes;
    req.should_abort = should_abort;
    auto resp = util::http_request(req);
    if (!resp) return std::unexpected(resp.error());
    return WholeReply{resp->status, std::move(resp->body)};
}

void record_timings(std::string_view chunk) {
    auto t = parse_timings(chunk);
    // A chunk without figures leaves the earlier ones in place.
    if (!t) return;
    std::lock_guard lock(timings_mutex);
    last_timings = *t;
}

std::optional<Timings> take_last_timings() {
    std::lock_guard lock(timings_mutex);
    // Taking empties the slot, so the same figures are not handed out twice.
    return std::exchange(last_timings, std::nullopt);
}

}  // namespace lumova::llm
