/*
 * Loads a page in a hidden window with its scripts run and gets its text back through a
 * navigation. After the load, a script puts the body's text behind `#` in an address on
 * probe_host. The navigation callback recognises that host, refuses the navigation and sends the
 * decoded text over a one-place channel, on which the caller waits for a limited time. A
 * navigation check and a list of content rules, both built from the site list, refuse local hosts
 * other than the sites' own.
 */
#include "context_site/hidden_reader.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "context/fetch_page.hpp"
#include "context/page_text.hpp"
#include "context_site/site_reader.hpp"
#include "util/page_names.hpp"
#include "util/text.hpp"

namespace lumova::context {
namespace {

// Gives each reading its own window label, so that two readings do not address the same window.
std::atomic<std::uint32_t> reading_counter{0};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The host of a navigation address (between "://" and the next "/", "?", "#", ":"), lower-cased.
std::string navigation_host(std::string_view uri) {
    std::size_t sep = uri.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view rest = uri.substr(sep + 3);
    // The order matters. Cutting the path first keeps an `@` in it out of the next search, and
    // user info goes before the port because it may hold a colon: "u:p@Host:8443/a@b" becomes
    // "u:p@Host:8443", then "Host:8443", then "host".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 host contains colons itself, so it is left whole, port included.
    if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
    return util::ascii_lower(rest);
}

struct HostPort {
    std::string host;  // lower-case, IPv6 without brackets
    int port = 0;
    bool operator==(const HostPort&) const = default;
};

std::optional<HostPort> host_port(const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    std::optional<HostPort> out;
    const char* host = g_uri_get_host(parsed);
    const char* scheme = g_uri_get_scheme(parsed);
    if (host && *host && scheme) {
        std::string sch = util::ascii_lower(scheme);
        int port = g_uri_get_port(parsed);
        // GLib gives -1 when the address has no port. Filling in the scheme's default makes an
        // address with ":443" equal to the same https address without it.
        if (port < 0) port = (sch == "https" || sch == "wss") ? 443 : 80;
        out = HostPort{util::ascii_lower(host), port};
    }
    // `host` and `scheme` belong to `parsed`, so they are copied into `out` before this release.
    g_uri_unref(parsed);
    return out;
}

bool local_host(const std::string& host) {
    return host == "localhost" || host == "localhost." || is_private_address(host);
}

// The sites' own local hosts: the only ones a reading may reach.
std::vector<HostPort> local_sites(const std::vector<std::string>& sites) {
    std::vector<HostPort> out;
    for (const auto& s : sites) {
        // A public site needs no exception and is left out, as is an address that does not parse.
        auto hp = host_port(normalise_site(s));
        if (hp && local_host(hp->host)) out.push_back(*hp);
    }
    return out;
}

// Makes a host literal inside a filter: "a.b" becomes "a\.b", where a bare dot would match any
// character. The cast is needed because isalnum is undefined for negative char values.
std::string regex_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Host and port must both match: with a site on localhost port 8080, port 9090 of localhost is
// refused. An address without a host, such as a data address, is not refused here.
bool reading_host_refused(const std::string& uri, const std::vector<std::string>& sites) {
    auto hp = host_port(uri);
    if (!hp || !local_host(hp->host)) return false;
    auto own = local_sites(sites);
    return std::find(own.begin(), own.end(), *hp) == own.end();
}

// The engine applies the rules in order, and `ignore-previous-rules` lifts the blocks before it.
// Hence the sequence: block everything, admit the known schemes, block local hosts, admit the
// sites' own local hosts. With the last group moved up, the local blocks would win over it.
std::string reading_content_rules(const std::vector<std::string>& sites) {
    auto rule = [](std::string filter, const char* action) {
        return nlohmann::json{{"trigger", {{"url-filter", std::move(filter)}}},
                              {"action", {{"type", action}}}};
    };
    nlohmann::json rules = nlohmann::json::array();
    rules.push_back(rule(".*", "block"));
    for (const char* allowed : {"^https?://", "^wss?://", "^data:", "^blob:", "^about:"})
        rules.push_back(rule(allowed, "ignore-previous-rules"));
    // Literal hosts as the engine writes them (lower case, IPv4 dotted, IPv6 compressed). The
    // filter has no arithmetic: every IPv4-mapped IPv6 literal is refused.
    const char* quad = "[0-9]+\\.[0-9]+\\.[0-9]+[:/]";
    // Follows a first number such as 127. The closing [:/] makes the fourth number end the host,
    // so a longer name that merely begins with four numbers does not match.
    std::string v4 = std::string("\\.") + quad;
    // A filter compares digits, not values, so the second number's range 16 to 31 takes three
    // patterns: 1[6-9], 2[0-9] and 3[01]. The common prefix ties the match to the host's place,
    // after the scheme and optional user info.
    for (std::string host : {std::string("localhost\\.?[:/]"), "127" + v4, "10" + v4, "0" + v4,
                             std::string("169\\.254\\.[0-9]+\\.[0-9]+[:/]"),
                             std::string("192\\.168\\.[0-9]+\\.[0-9]+[:/]"),
                             std::string("172\\.1[6-9]\\.[0-9]+\\.[0-9]+[:/]"),
                             std::string("172\\.2[0-9]\\.[0-9]+\\.[0-9]+[:/]"),
                             std::string("172\\.3[01]\\.[0-9]+\\.[0-9]+[:/]"),
                             std::string("\\[::1?\\]"), std::string("\\[f[cd][0-9a-f]*:"),
                             std::string("\\[fe[89ab][0-9a-f]*:"), std::string("\\[::ffff:")})
        rules.push_back(rule("^[a-z]+://([^/]*@)?" + host, "block"));
    for (const auto& site : local_sites(sites)) {
        // host_port gives IPv6 hosts without brackets; a colon in the host shows that they must be
        // put back.
        std::string host = site.host.find(':') != std::string::npos
                               ? "\\[" + regex_escape(site.host) + "\\]"
                               : regex_escape(site.host);
        std::vector<std::string> prefixes;
        // A default port may be absent from the address, so it is optional and fixes the scheme:
        // 443 gives https and wss with or without ":443". Another port must be present and leaves
        // the scheme open: 8080 gives http, https, ws and wss with ":8080".
        if (site.port == 80) {
            prefixes = {"http", "ws"};
        } else if (site.port == 443) {
            prefixes = {"https", "wss"};
        } else {
            prefixes = {"https?", "wss?"};
        }
        std::string port = (site.port == 80 || site.port == 443)
                               ? "(:" + std::to_string(site.port) + ")?"
                               : ":" + std::to_string(site.port);
        for (const auto& scheme : prefixes)
            rules.push_back(
                rule("^" + scheme + "://([^/]*@)?" + host + port + "/", "ignore-previous-rules"));
    }
    return rules.dump();
}

// Sent 1500 ms after a finished load: the body's text, cut to 12,000 UTF-16 units. A cut can split
// a surrogate pair, and a lone surrogate makes encodeURIComponent throw: the split half is
// dropped and any other lone surrogate becomes U+FFFD.
const std::string probe_script = fmt::format(
    "setTimeout(function(){{var b=document.body;var t=(b&&b.innerText)||'';t=t.slice(0,12000);"
    "var c=t.length?t.charCodeAt(t.length-1):0;if(c>=0xD800&&c<=0xDBFF)t=t.slice(0,-1);"
    "t=t.replace(/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g,"
    "'\\uFFFD');location.href='https://{}/#'+encodeURIComponent(t);}},1500);",
    probe_host);

// This one limit covers the wait for the load, the script's 1500 ms pause and the navigation back.
std::chrono::steady_clock::duration& hidden_reading_limit() {
    static std::chrono::steady_clock::duration limit = std::chrono::seconds(20);
    return limit;
}

// Bytes are collected first and decoded as UTF-8 at the end, because one character can span
// several escapes: "%C3%A9" gives 12*16+3 = 195 and 10*16+9 = 169, together "é". An incomplete or
// non-hexadecimal escape, such as a final "%4", stays as written.
std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return util::decode_utf8_lossy(bytes);
}

// Trims each line and drops the empty ones, so " A \r\n\r\nB" becomes "A\nB". The cut comes last
// and counts characters, not bytes, so removed blanks use up none of the limit.
std::string clean_probe_text(std::string_view text) {
    std::string out;
    while (true) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::trim(line);
        if (!line.empty()) {
            if (!out.empty()) out.push_back('\n');
            out.append(line);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return std::string(util::take_scalars(out, page_text_limit));
}

// True lets the navigation proceed. One to probe_host is refused even after the text was taken,
// since that address only carries the fragment. The first such navigation uses up the sender;
// later ones change nothing.
bool on_probe_navigation(const std::shared_ptr<ProbeSlot>& slot, const std::string& uri) {
    if (navigation_host(uri) != probe_host) return true;
    std::lock_guard lock(slot->mutex);
    if (slot->sender) {
        // Without a `#` an empty text is still sent, which ends the caller's wait at once.
        std::size_t hash = uri.find('#');
        std::string_view fragment =
            hash == std::string::npos ? std::string_view{} : std::string_view(uri).substr(hash + 1);
        slot->sender->try_send(percent_decode_lossy(fragment));
        slot->sender.reset();
    }
    return false;
}

void on_probe_page_load(const shell::App& app, const std::string& label, bool finished) {
    // A page may finish more than one load; each gets the script, and the first answer counts.
    if (finished) app.evaluate_script(label, probe_script);
}

std::optional<std::string> read_in_hidden_webview(const shell::App& app, const std::string& url,
                                                  const std::vector<std::string>& sites) {
    std::optional<std::string> text;
    if (url.starts_with("http://") || url.starts_with("https://")) {
        auto [tx, rx] = util::channel<std::string>(1);
        // Shared with the navigation callback, which can still hold the slot after this function
        // has returned.
        auto slot = std::make_shared<ProbeSlot>();
        slot->sender.emplace(std::move(tx));
        const std::string label =
            fmt::format("{}{}", util::names::reading_window_prefix, reading_counter.fetch_add(1));
        shell::ReadingWindowOptions options;
        options.url = url;
        options.on_navigation = [slot, sites](const std::string& uri) {
            // A page may not steer the reading into the intranet or this machine.
            if (reading_host_refused(uri, sites)) return false;
            return on_probe_navigation(slot, uri);
        };
        options.content_rules = reading_content_rules(sites);
        // A weak pointer, so that the window's callback does not keep the app alive; once the app
        // is gone, a finished load is ignored.
        std::weak_ptr<shell::AppImpl> weak = app.impl();
        options.on_page_load = [weak, label](bool finished) {
            if (auto impl = weak.lock()) on_probe_page_load(shell::App(impl), label, finished);
        };
        if (app.open_reading_window(label, std::move(options))) {
            // Blocks the calling thread. On a timeout `text` stays none, and the window is
            // destroyed either way.
            auto got = rx.recv_for(hidden_reading_limit());
            app.window(label).destroy();
            (void)app.window(label).exists();  // after the destruction on the GUI thread
            // A page without text gives an empty string here, which differs from none.
            if (got) text = clean_probe_text(*got);
        }
    }
    // Also written for another scheme, a window that did not open or a timeout, with 0 characters.
    std::fprintf(stderr,
                 "site : %s s'affiche en JavaScript, lu dans la fenêtre cachée : %zu caractères\n",
                 url.c_str(), text ? util::scalar_count(*text) : std::size_t{0});
    return text;
}

}  // namespace lumova::context
