/*
 * Downloads one page as text while keeping the reading away from private addresses other than the
 * user's own sites. resolve_site_addresses runs first and gives the address and port pairs for the
 * client's allowed set; fetch_page then checks each connection against that set, unless a proxy of
 * the environment serves the page. The headers decide whether the body is wanted, the data
 * callback cuts it at the limit, and flags set by these callbacks tell a deliberate stop from a
 * failure.
 */
#include "context/fetch_page.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/text.hpp"

namespace lumova::context {
namespace {

// Takes four bytes in network order. The mask keeps second bytes 16 to 31 of the 172 block: 31 &
// 0xF0 is 16, while 32 & 0xF0 is 32.
bool private_v4(const unsigned char* a) {
    return a[0] == 127 || a[0] == 10 || a[0] == 0 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The host of an http(s) address, lower-cased, without brackets, port or user part.
std::string host_of(std::string_view url) {
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        std::size_t close = rest.find(']');
        return util::ascii_lower(
            rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
    }
    return util::ascii_lower(rest.substr(0, rest.find(':')));
}

// Needs an address that contains "://", which its caller checks by scheme. A missing, zero or
// non-numeric port gives the scheme's default.
long port_of(std::string_view url) {
    std::string_view rest = url.substr(url.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // Drops an IPv6 literal up to its "]", so that its own colons are not read as a port:
    // "[::1]:8443" leaves "]:8443", and "[::1]" leaves no colon at all.
    if (auto close = rest.find(']'); close != std::string_view::npos) rest.remove_prefix(close);
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        long port = std::strtol(std::string(rest.substr(colon + 1)).c_str(), nullptr, 10);
        if (port > 0) return port;
    }
    return url.starts_with("https://") ? 443 : 80;
}

// libcurl's no_proxy rules: "*" for all, otherwise names matched whole or as a domain suffix.
bool excluded_from_proxy(const std::string& host) {
    std::string list = env("no_proxy");
    if (list.empty()) list = env("NO_PROXY");
    std::string_view rest = list;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string entry(util::trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('.')) entry.erase(0, 1);
        entry = util::ascii_lower(entry);
        // An empty entry, as in "a,,b" or a lone ".", must be skipped because every host ends with
        // the empty string.
        if (entry.empty()) continue;
        // The character before the suffix must be a dot: for the entry "b.c", "a.b.c" matches and
        // "ab.c" does not.
        if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                              host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

}  // namespace

bool is_private_address(std::string_view ip) {
    std::string text(ip);
    unsigned char a[16];
    if (inet_pton(AF_INET, text.c_str(), a) == 1) return private_v4(a);
    if (inet_pton(AF_INET6, text.c_str(), a) != 1) return false;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4-mapped address is judged by its last four bytes under the IPv4 rules, otherwise it
    // would pass as an ordinary IPv6 address.
    if (std::memcmp(a, mapped, 12) == 0) return private_v4(a + 12);
    bool zero_prefix = std::all_of(a, a + 15, [](unsigned char b) { return b == 0; });
    if (zero_prefix && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
    if ((a[0] & 0xFE) == 0xFC) return true;                      // fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;      // fe80::/10
    return false;
}

std::set<std::pair<std::string, long>> resolve_site_addresses(
    const std::vector<std::string>& site_urls) {
    std::set<std::pair<std::string, long>> out;
    for (const auto& url : site_urls) {
        if (!url.starts_with("http://") && !url.starts_with("https://")) continue;
        std::string host = host_of(url);
        if (host.empty()) continue;
        addrinfo hints{};
        // One socket type, so that getaddrinfo does not list each address once per type. The
        // family stays open, giving both IPv4 and IPv6 results.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // A host that does not resolve adds nothing and does not stop the other sites.
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) continue;
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            char buf[INET6_ADDRSTRLEN] = {0};
            const void* src = ai->ai_family == AF_INET
                                  ? static_cast<const void*>(
                                        &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                  : static_cast<const void*>(
                                        &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            if (inet_ntop(ai->ai_family, src, buf, sizeof buf)) out.emplace(buf, port_of(url));
        }
        freeaddrinfo(found);
    }
    return out;
}

// The scheme's own variable wins over all_proxy, and the lower-case form over the upper-case one.
// An empty value counts as unset, so the search goes on to the next name.
bool proxy_applies(std::string_view url) {
    std::string proxy;
    if (url.starts_with("https://")) {
        proxy = env("https_proxy");
        if (proxy.empty()) proxy = env("HTTPS_PROXY");
    } else if (url.starts_with("http://")) {
        proxy = env("http_proxy");  // curl ignores the upper-case form for http
    }
    if (proxy.empty()) proxy = env("all_proxy");
    if (proxy.empty()) proxy = env("ALL_PROXY");
    if (proxy.empty()) return false;
    return !excluded_from_proxy(host_of(url));
}

std::optional<std::string> fetch_page(const PageClient& client, const std::string& url) {
    util::HttpRequest req;
    req.url = url;
    req.headers = {{"User-Agent", std::string(reader_user_agent)}};
    req.connect_timeout = client.request_limit;
    req.total_timeout = client.request_limit;
    req.max_redirects = client.max_redirects;
    req.connections = client.connections;
    req.max_body_bytes = page_body_limit;
    if (client.check_addresses && !proxy_applies(url)) {
        // A private address passes only when both its text and its port are in the allowed set, so
        // another port on the same machine is refused. The client is captured by reference and
        // must outlive the request.
        req.allow_connect = [&client](const std::string& ip, long port) {
            return !is_private_address(ip) || client.allowed.contains({ip, port});
        };
    }
    bool accepted = false;
    // Without a Content-Type the answer counts as html, and so does a value holding characters
    // outside visible ASCII. If the header is repeated, the last one decides.
    req.on_headers = [&accepted](long status, const util::Headers& headers) {
        if (status < 200 || status > 299) return false;
        std::string type = "text/html";
        for (const auto& [name, value] : headers)
            if (util::iequals_ascii(name, "content-type"))
                type = visible_ascii(value) ? value : std::string("text/html");
        if (type.find("html") == std::string::npos && type.find("xml") == std::string::npos)
            return false;
        accepted = true;
        return true;
    };
    std::string body;
    bool full = false;
    req.on_data = [&body, &full](std::string_view chunk) {
        // The body never exceeds the limit, so the subtraction cannot wrap. With 1,999,000 bytes
        // held, a chunk of 4,096 adds only its first 1,000.
        body.append(chunk.substr(0, page_body_limit - body.size()));
        full = body.size() >= page_body_limit;
        return !full;  // the rest is not needed: stopping here counts as the whole body
    };
    auto resp = util::http_request(req);
    if (!accepted) return std::nullopt;
    // An error is forgiven only when the body was full, that is when the stop was our own; a
    // transfer broken off earlier gives no page rather than half of one.
    if (!resp && !full) return std::nullopt;
    // The cut can fall inside a UTF-8 sequence, which the lossy decoding copes with.
    return util::decode_utf8_lossy(body);
}

}  // namespace lumova::context
