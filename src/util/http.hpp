#pragma once
// The one HTTP client (libcurl): streaming, ranges, time-outs, abort, redirects; http and https
// only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumova::util {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a request takes of a body unless its caller sets its own bound.
inline constexpr std::uint64_t default_max_body_bytes = 1 << 20;
// The longest line a LineSplitter keeps.
inline constexpr std::size_t default_max_line_bytes = 1 << 20;

// A pool of open connections (and name look-ups) shared by every request that names it, from
// any thread: a long-lived client for one server keeps its connections between requests.
class ConnectionCache {
public:
    ConnectionCache();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;
    void* handle() const { return handle_; }

private:
    void* handle_;
    void* locks_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Bytes from `first` to `last` (inclusive), or to the end when `last` is absent.
    std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> range;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{0};  // 0: none
    // Abort when fewer than `low_speed_bytes` per second arrive for `low_speed_time`.
    std::chrono::seconds low_speed_time{0};
    long low_speed_bytes = 1;
    bool follow_redirects = true;
    long max_redirects = 10;
    // The most body bytes, counted after any content decoding, that the caller takes (collected
    // or given to `on_data`): that many are delivered, one more ends the call with
    // Kind::TooLarge. Each caller sets the bound of its job.
    std::uint64_t max_body_bytes = default_max_body_bytes;
    // For answers judged by their status: a body past the bound ends the transfer without
    // failing, the response holding the first `max_body_bytes` bytes with `body_cut` set. With
    // a bound of 0 the transfer ends as soon as the final status and headers are in.
    bool stop_at_body_bound = false;
    // Called with each piece of the body as it arrives; returning false aborts the transfer.
    // When absent the body is collected in the response.
    std::function<bool(std::string_view)> on_data;
    // Called once the status line and headers are known (before any body piece); false aborts.
    std::function<bool(long status, const Headers&)> on_headers;
    // Polled during the transfer at most every 50 ms, also while no byte flows; true aborts it
    // and closes its connection.
    std::function<bool()> should_abort;
    // Connections to reuse; none: a fresh connection closed after the request.
    std::shared_ptr<ConnectionCache> connections;
    // Download progress: bytes received so far and the announced total (0 when unknown).
    std::function<void(std::uint64_t, std::uint64_t)> on_progress;
    // Asked with the numeric address and port of each connection before a request is sent on it
    // (redirects included); false refuses the request. Opt-in: readers of outside pages use it.
    std::function<bool(const std::string& ip, long port)> allow_connect;
};

struct HttpResponse {
    long status = 0;
    Headers headers;
    std::string body;
    std::string effective_url;
    // The body stopped at the request's bound (`stop_at_body_bound`): more was coming.
    bool body_cut = false;
    // Case-insensitive header look-up (the last value wins).
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
    // TooLarge: the body passed `max_body_bytes`. Transfer also covers a callback that threw
    // (memory included): it never unwinds through curl. InvalidHeader: a header name or value
    // holds CR, LF or NUL; nothing was sent.
    enum class Kind {
        InvalidUrl,
        Connect,
        Timeout,
        Aborted,
        Tls,
        Transfer,
        TooLarge,
        InvalidHeader
    };
    Kind kind;
    std::string message;  // curl's text, for the log; callers choose the user-facing French text
};

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);
// Why a header list cannot be sent (a name or value holding CR, LF or NUL, which would end the
// header line early), in French without the header's value; nothing when every header is sound.
std::optional<std::string> header_fault(const Headers& headers);

// The standard reason phrase of a status ("Not Found"), empty for unknown codes.
std::string_view reason_phrase(long status);
// "404 Not Found", or just "499" for a code without a phrase.
std::string status_line(long status);
// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// Seconds since the Unix epoch of an HTTP date (the three forms of HTTP: IMF-fixdate, RFC 850,
// asctime); nothing when the text holds a byte outside visible ASCII and tab, or does not parse.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Every byte of the text but A-Z, a-z, 0-9 and "-._~" written as %XX (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// "64 Kio", "8 Mio", "3 Gio" for whole units, else "N octets": sizes in French log texts.
std::string byte_size_text(std::uint64_t bytes);

// Cuts a byte stream into lines. A line is decoded as UTF-8 only once whole, so a character
// split between two network reads is never mangled. "\r\n" and "\n" both end a line.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes = default_max_line_bytes)
        : max_line_(max_line_bytes) {}
    // Appends bytes; returns the complete lines now available (without their line ends). A line
    // longer than the bound stops the splitter: `too_long()` turns true, the line is dropped and
    // nothing more is kept or returned.
    std::vector<std::string> push(std::string_view bytes);
    // What is left after the stream ended (a last line without a line end), if any.
    std::optional<std::string> finish();
    std::size_t pending() const { return buffer_.size(); }
    bool too_long() const { return too_long_; }

private:
    void overflow();
    std::string buffer_;
    std::size_t max_line_;
    bool too_long_ = false;
};

}  // namespace lumova::util
