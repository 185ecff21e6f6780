/*
 * Runs blocking HTTP requests through libcurl, with helpers for status texts, dates, percent
 * encoding, size texts and splitting a stream into lines. http_request keeps a Transfer on its
 * stack and hands it to curl's callbacks, which fill the response or note why they stopped. Once
 * curl is released, those notes decide between a response and an HttpError, ahead of curl's own
 * result code. The caller's header callback runs before body bytes are passed on. Requests may
 * share a ConnectionCache for connections and DNS answers, which has to outlive the requests using
 * it.
 */
#include "util/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <new>

#include "util/text.hpp"

namespace lumova::util {

namespace {

// curl's global set-up has to precede other use of the library. Both ConnectionCache and
// http_request come through here, and call_once makes simultaneous first callers wait for a single
// initialisation.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request, shared by http_request and the curl callbacks it drives on the same
// thread, so it needs no lock. Its pointers refer to objects that live for the duration of
// http_request.
struct Transfer {
    const HttpRequest* req;
    HttpResponse* resp;
    // Makes deliver_headers act once, though it can be reached from the end of a header block,
    // from a body chunk and after the transfer.
    bool headers_delivered = false;
    bool aborted_by_caller = false;
    bool too_large = false;
    bool cut = false;  // stopped at the bound as the caller asked: a success
    // Counts decoded body bytes passed on. take_body trims chunks to the remaining room, so this
    // stays at or below max_body_bytes and the subtraction there cannot wrap.
    std::uint64_t received = 0;
    // A callback that threw; its text is made once curl is left (memory may be short here).
    enum class Thrown { None, Memory, Exception, Unknown } thrown = Thrown::None;
    std::string thrown_text;
    std::string header_block_status;
    CURL* curl = nullptr;
    bool failed() const { return thrown != Thrown::None; }
};

// Runs code of ours or of the caller inside curl's C frames: an exception (an allocation that
// failed included) becomes the transfer's failure instead of unwinding through them.
template <class F>
bool contained(Transfer* t, F&& f) {
    // Passes on what the code returned, or false after an exception; the callbacks turn false into
    // the value that makes curl stop.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        t->thrown = Transfer::Thrown::Memory;
    } catch (const std::exception& e) {
        t->thrown = Transfer::Thrown::Exception;
        // Copying the text can itself run out of memory, and that exception must not reach curl
        // either.
        try {
            t->thrown_text = e.what();
        } catch (...) {
            t->thrown = Transfer::Thrown::Memory;
        }
    } catch (...) {
        t->thrown = Transfer::Thrown::Unknown;
    }
    return false;
}

// Meant for a Transfer whose failed() is true; the default branch then stands for an exception not
// derived from std::exception.
HttpError thrown_error(const Transfer& t) {
    switch (t.thrown) {
        case Transfer::Thrown::Memory:
            return {HttpError::Kind::Transfer, "mémoire épuisée pendant la réponse"};
        case Transfer::Thrown::Exception:
            return {HttpError::Kind::Transfer, t.thrown_text};
        default:
            return {HttpError::Kind::Transfer, "exception inconnue pendant la réponse"};
    }
}

bool deliver_headers(Transfer* t) {
    if (t->headers_delivered) return true;
    // Set before the callback runs, so an on_headers that refuses or throws is not called a second
    // time.
    t->headers_delivered = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->resp->status = status;
    if (t->req->on_headers && !t->req->on_headers(status, t->resp->headers)) {
        t->aborted_by_caller = true;
        return false;
    }
    return true;
}

bool take_header_line(Transfer* t, std::string_view line);

// Returning a count other than the one received makes curl end the transfer with a write error; 0
// does that here. The data has no terminator, hence the explicit length.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    return contained(t, [&] { return take_header_line(t, line); }) ? size * n : 0;
}

bool take_header_line(Transfer* t, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or a 100 Continue) starts a new header set.
        t->resp->headers.clear();
        return true;
    }
    if (line.empty()) {
        // The end of a header block: the final response's headers go to the caller now, before
        // any body, so a failure after this point is known to come after the status.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // With redirects followed, a 302 carrying Location is passed over and the next status line
        // clears its headers, so the caller sees the 200 that comes after. A 304 without Location,
        // or a 302 when redirects are not followed, is delivered as the final response.
        bool redirect =
            t->req->follow_redirects && status >= 300 && status < 400 &&
            std::any_of(t->resp->headers.begin(), t->resp->headers.end(),
                        [](const auto& h) { return iequals_ascii(h.first, "location"); });
        if (status >= 200 && !redirect) {
            if (!deliver_headers(t)) return false;
            // A bound of zero with stop_at_body_bound asks for the status and headers alone, so
            // the transfer ends here as a success, without waiting for a body.
            if (t->req->stop_at_body_bound && t->req->max_body_bytes == 0) {
                t->cut = true;
                return false;
            }
        }
        return true;
    }
    // Splits at the first colon, so a value such as a URL keeps its own colons. A line without a
    // colon is dropped.
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        t->resp->headers.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// The bytes curl gives here are already decoded (gzip and the like), so the bound holds for
// what the body becomes, not for what crossed the network.
bool take_body(Transfer* t, std::string_view chunk) {
    if (!deliver_headers(t)) return false;
    // With a bound of 10 and 8 bytes received, a chunk of 5 has room for 2: those 2 are still
    // passed on, then the transfer stops. A body of exactly 10 bytes is not over the bound.
    const std::uint64_t room = t->req->max_body_bytes - t->received;
    const bool over = chunk.size() > room;
    if (over) chunk = chunk.substr(0, static_cast<std::size_t>(room));
    t->received += chunk.size();
    // Trimming may leave nothing, and on_data is not called with an empty chunk.
    if (!chunk.empty()) {
        if (t->req->on_data) {
            if (!t->req->on_data(chunk)) {
                t->aborted_by_caller = true;
                return false;
            }
        } else {
            t->resp->body.append(chunk);
        }
    }
    // The same overrun is a success with a shortened body or a TooLarge error, depending on what
    // the request asked for.
    if (over) (t->req->stop_at_body_bound ? t->cut : t->too_large) = true;
    return !over;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * n);
    return contained(t, [&] { return take_body(t, chunk); }) ? size * n : 0;
}

// The inner code answers "go on", so an exception, which contained turns into false, counts as an
// abort. Callers look at failed() to tell a throwing predicate from one that asked to stop.
bool caller_aborts(Transfer* t) {
    return !contained(t, [&] { return !(t->req->should_abort && t->req->should_abort()); });
}

// A non-zero return makes curl abort. The predicate is asked here as well as in http_request's
// loop, so a busy transfer can stop within one curl_multi_perform. curl passes a total of 0 while
// the size is unknown.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (caller_aborts(t)) {
        if (!t->failed()) t->aborted_by_caller = true;
        return 1;
    }
    bool go_on = contained(t, [&] {
        if (t->req->on_progress)
            t->req->on_progress(static_cast<std::uint64_t>(dlnow),
                                static_cast<std::uint64_t>(dltotal));
        return true;
    });
    return go_on ? 0 : 1;
}

// curl calls this once a connection is ready and before the request is sent on it, so a refusal
// keeps the request from that address. An exception counts as a refusal. http_request installs it
// when allow_connect is set, so the call has a target.
int on_prereq(void* user, char* conn_primary_ip, char*, int conn_primary_port, int) {
    auto* t = static_cast<Transfer*>(user);
    bool allowed = false;
    try {
        allowed = t->req->allow_connect(conn_primary_ip ? conn_primary_ip : "", conn_primary_port);
    } catch (...) {
        allowed = false;
    }
    return allowed ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Consulted after the Transfer's own flags. A connection refused by on_prereq sets none of them,
// so it gets its Aborted kind from here. Codes not listed, such as too many redirects, become
// Transfer.
HttpError::Kind kind_of(CURLcode c) {
    switch (c) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpError::Kind::InvalidUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpError::Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::Timeout;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
            return HttpError::Kind::Aborted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return HttpError::Kind::Tls;
        default:
            return HttpError::Kind::Transfer;
    }
}

// One mutex per kind of shared data, indexed by curl's own enumeration, so work on DNS entries
// does not wait for work on connections.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// The access mode is ignored: readers take the lock exclusively too.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

constexpr long poll_interval_ms = 50;

}  // namespace

ConnectionCache::ConnectionCache() {
    global_init();
    CURLSH* sh = curl_share_init();
    auto* locks = new ShareLocks();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, share_unlock);
    // curl keeps this raw pointer and hands it to both lock functions, so the object must last as
    // long as the share handle.
    curl_share_setopt(sh, CURLSHOPT_USERDATA, locks);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    handle_ = sh;
    locks_ = locks;
}

ConnectionCache::~ConnectionCache() {
    // The cleanup itself takes the locks, so they are deleted after it. curl refuses to free a
    // share that a handle still uses, which is why requests must be over by now.
    curl_share_cleanup(static_cast<CURLSH*>(handle_));
    delete static_cast<ShareLocks*>(locks_);
}

// Names compare without regard to ASCII case and the last match wins: with the same header set to
// "a" and then "b", the answer is "b".
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : headers)
        if (iequals_ascii(k, name)) found = v;
    return found;
}

std::optional<std::string> header_fault(const Headers& headers) {
    const auto breaks_line = [](std::string_view text) {
        // The length is given because the set contains a NUL, at which a view built from the bare
        // literal would end.
        return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
    };
    for (const auto& [name, value] : headers) {
        // Never the header's text itself: it may be a token.
        if (breaks_line(name))
            return "en-tête refusé : son nom contient un retour à la ligne ou un caractère nul";
        // The name was checked just above, so it can be quoted in the message without bringing in
        // a line break.
        if (breaks_line(value))
            return "en-tête " + name +
                   " refusé : sa valeur contient un retour à la ligne ou un caractère nul";
    }
    return std::nullopt;
}

// Blocks the calling thread until the transfer ends. An HTTP status such as 404 is a normal
// response here; errors are for transfers that failed or were stopped. When on_data is set the
// body goes there and resp.body stays empty.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& req) {
    // A line break would end the header and start another of the sender's choosing; curl would
    // also cut the line at a NUL.
    if (auto fault = header_fault(req.headers))
        return std::unexpected(HttpError{HttpError::Kind::InvalidHeader, std::move(*fault)});
    global_init();
    HttpResponse resp;
    CURL* curl = curl_easy_init();
    if (!curl)
        return std::unexpected(HttpError{HttpError::Kind::Transfer, "curl_easy_init failed"});
    Transfer t{&req, &resp};
    t.curl = curl;
    // curl copies the strings but not the list, which therefore has to stay allocated until the
    // transfer is over.
    curl_slist* headers = nullptr;
    // "Name;" is curl's form for a header sent with an empty value ("Name:" would remove it).
    for (const auto& [k, v] : req.headers)
        headers = curl_slist_append(headers, (v.empty() ? k + ";" : k + ": " + v).c_str());

    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    // Both settings are needed: the first covers the request's URL, the second the targets of
    // redirects, so a redirect to a file: address is refused too.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(req.connect_timeout.count()));
    // Zero means no overall limit, which suits long downloads; the low-speed rule below can still
    // end a stalled one.
    if (req.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout.count()));
    // curl gives up with a timeout when the rate stays under low_speed_bytes per second for this
    // many seconds.
    if (req.low_speed_time.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(req.low_speed_time.count()));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, req.low_speed_bytes);
    }
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (req.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        // Setting the verb alone would leave curl waiting for the body that a HEAD response
        // announces but does not send.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // POST and PUT announce a length of 0 even when empty, while a DELETE without a body sends
        // none. curl reads the body in place, without a copy, and the explicit size lets it
        // contain zero bytes.
        if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body.size()));
        }
    }
    std::string range;
    if (req.range) {
        // Both ends are inclusive: {0, 99} gives "0-99", and {500, none} gives "500-", from byte
        // 500 to the end.
        range = std::to_string(req.range->first) + "-";
        if (req.range->second) range += std::to_string(*req.range->second);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // curl writes here during the transfer. It can stay empty after a failure, and the error text
    // then comes from curl_easy_strerror.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    if (req.connections) curl_easy_setopt(curl, CURLOPT_SHARE, req.connections->handle());
    if (req.allow_connect) {
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_prereq);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    }

    // Driven on a multi handle so the abort predicate is looked at every 50 ms even while the
    // server sends nothing (curl's progress callback alone only runs about once a second then).
    CURLcode rc = CURLE_OK;
    CURLM* multi = curl_multi_init();
    curl_multi_add_handle(multi, curl);
    while (true) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // The multi interface reports the transfer's own result as a message, not through the
            // return value of curl_multi_perform.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
            break;
        }
        // Leaving here keeps rc at CURLE_OK, so the outcome rests on the flag or the recorded
        // exception.
        if (caller_aborts(&t)) {
            if (!t.failed()) t.aborted_by_caller = true;
            break;
        }
        // Returns as soon as a socket has activity; the interval merely caps the wait.
        curl_multi_poll(multi, nullptr, 0, poll_interval_ms, nullptr);
    }
    // Hands over the headers of a finished transfer if that has not happened yet, and does nothing
    // otherwise. on_headers can still refuse at this point, which the checks below then see.
    if (rc == CURLE_OK && !t.aborted_by_caller && !t.failed())
        contained(&t, [&] { return deliver_headers(&t); });
    // The text belongs to the easy handle, so it is copied before the cleanup.
    char* eff = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff);
    if (eff) resp.effective_url = eff;
    if (resp.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
    // Removing an unfinished transfer closes its connection instead of returning it to a pool.
    curl_multi_remove_handle(multi, curl);
    // The easy handle has left the multi handle by now, as curl requires before either is freed.
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // The order matters. A callback that stops the transfer leaves curl with a write or abort
    // error, so the recorded reasons come before rc. Tested later, a requested cut would be
    // reported as Aborted instead of a success.
    if (t.failed()) return std::unexpected(thrown_error(t));
    if (t.cut && !t.aborted_by_caller) {
        resp.body_cut = true;
        return resp;
    }
    if (t.too_large)
        return std::unexpected(HttpError{
            HttpError::Kind::TooLarge,
            "réponse trop volumineuse (plus de " + byte_size_text(req.max_body_bytes) + ")"});
    if (t.aborted_by_caller)
        return std::unexpected(HttpError{HttpError::Kind::Aborted, "transfer aborted"});
    if (rc != CURLE_OK)
        return std::unexpected(HttpError{kind_of(rc), error_buffer[0]
                                                          ? std::string(error_buffer)
                                                          : std::string(curl_easy_strerror(rc))});
    return resp;
}

// The views point at string literals and stay valid for the whole run. Codes not listed, 599 for
// instance, give an empty view, which status_line and status_text treat differently.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// 404 gives "404 Not Found"; an unlisted 599 gives "599", without a trailing space.
std::string status_line(long status) {
    std::string s = std::to_string(status);
    auto phrase = reason_phrase(status);
    if (!phrase.empty()) {
        s += ' ';
        s += phrase;
    }
    return s;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // Refuses control and non-ASCII bytes before curl's lenient parser sees them; a NUL would
    // otherwise cut the text short at c_str().
    for (unsigned char c : text)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    std::string copy(trim(text));
    if (copy.empty()) return std::nullopt;
    time_t t = curl_getdate(copy.c_str(), nullptr);
    // curl_getdate uses -1 for text it cannot read, so the second just before 1970 is refused as
    // well. "Thu, 01 Jan 1970 00:00:10 GMT" gives 10.
    if (t == -1) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// Unlike status_line, fills in a placeholder for an unlisted code: "599 <unknown status code>".
std::string status_text(long status) {
    auto phrase = reason_phrase(status);
    return std::to_string(status) + " " +
           (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Works byte by byte on the UTF-8 text: "é" becomes "%C3%A9" and a space "%20". '/' becomes "%2F",
// so this suits one component of a URL, not a whole one.
std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string byte_size_text(std::uint64_t bytes) {
    // A larger unit is used for exact multiples alone, so nothing is rounded: 2048 gives "2 Kio",
    // 1536 gives "1536 octets". Zero divides evenly by each unit and would read "0 Gio" without
    // the first test.
    if (bytes != 0 && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " Gio";
    if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " Mio";
    if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " Kio";
    return std::to_string(bytes) + " octets";
}

void LineSplitter::overflow() {
    too_long_ = true;
    // Swapping with a new string gives the memory back, where clear() may keep it. With too_long_
    // set, push and finish give no more lines.
    std::string().swap(buffer_);
}

// buffer_ carries an unfinished line from one call to the next: "ab" then "c\nd" returns "abc" and
// keeps "d". Lines completed before an overflow in the same call are still returned.
std::vector<std::string> LineSplitter::push(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!too_long_ && !bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view piece = bytes.substr(0, nl);
        // One byte over the bound may still be the "\r" of a "\r\n".
        if (buffer_.size() + piece.size() > max_line_ + 1) {
            overflow();
            break;
        }
        buffer_.append(piece);
        if (nl == std::string_view::npos) {
            // With a bound of 4, "abcd\r" may wait for its "\n", while "abcde" cannot become a
            // valid line and is refused at once.
            if (buffer_.size() > max_line_ && buffer_.back() != '\r') overflow();
            break;
        }
        std::string_view line(buffer_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Catches the extra byte the first check let through when it was not a "\r": "abcde\n"
        // with a bound of 4.
        if (line.size() > max_line_) {
            overflow();
            break;
        }
        // Decoding waits for the whole line, so a UTF-8 character split between two pushes is
        // joined first and not replaced as malformed.
        lines.push_back(decode_utf8_lossy(line));
        buffer_.clear();
        bytes.remove_prefix(nl + 1);
    }
    return lines;
}

// For the end of the stream: returns a last line that had no newline. A lone "\r" gives an empty
// line rather than nullopt. The buffer is emptied, so a second call returns nullopt.
std::optional<std::string> LineSplitter::finish() {
    if (buffer_.empty() || too_long_) return std::nullopt;
    std::string_view rest(buffer_);
    if (rest.back() == '\r') rest.remove_suffix(1);
    std::string line = decode_utf8_lossy(rest);
    buffer_.clear();
    return line;
}

}  // namespace lumova::util
