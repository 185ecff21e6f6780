#pragma once
// Fetching one page of the company's sites: the reading's HTTP client, the body cut, and the
// check of the address each connection is about to reach.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "util/http.hpp"

namespace lumova::context {

inline constexpr std::size_t page_body_limit = 2'000'000;
inline constexpr std::string_view reader_user_agent =
    "Mozilla/5.0 (lumova; lecture du site de l'utilisateur)";

// Loopback, link-local, private (RFC 1918, fc00::/7) and unspecified addresses, IPv4-mapped
// ones included. False for text that is no numeric address.
bool is_private_address(std::string_view ip);

// The reading's client, made once per reading and used for each of its requests.
struct PageClient {
    std::chrono::milliseconds request_limit{12'000};
    long max_redirects = 10;
    std::shared_ptr<util::ConnectionCache> connections = std::make_shared<util::ConnectionCache>();
    // The private addresses the reading may reach: each user's site as it resolved at the start.
    std::set<std::pair<std::string, long>> allowed;
    // Off: every address may be reached (a test of the page rules alone).
    bool check_addresses = true;
};

// The (address, port) each of the sites' hosts resolves to now, for `PageClient::allowed`.
std::set<std::pair<std::string, long>> resolve_site_addresses(
    const std::vector<std::string>& site_urls);

// Whether a proxy of the environment serves this address (libcurl's variables, no_proxy
// honoured): the proxy then resolves the name and the address check cannot apply.
bool proxy_applies(std::string_view url);

// The body of a 2xx answer whose Content-Type names html or xml (none: html), its first
// 2,000,000 bytes decoded lossily; none on any failure.
std::optional<std::string> fetch_page(const PageClient& client, const std::string& url);

}  // namespace lumova::context
