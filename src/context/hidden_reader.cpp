/*
 * Reads a page that builds its text with JavaScript by opening it in a hidden window and having a
 * script carry the text out in the fragment of a navigation to the probe host. The navigation
 * callback recognises that host, decodes the fragment and sends it through a one-message channel
 * to the thread waiting in read_in_hidden_webview. That thread waits up to the reading limit, then
 * destroys the window and cleans the text.
 */
#include "context/hidden_reader.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

#include "context/page_text.hpp"
#include "util/text.hpp"

namespace lumova::context {
namespace {

// Gives each reading its own window label, so that readings running at once do not share one.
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
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // A bracketed IPv6 literal is left as it stands, since its first colon does not start a port.
    if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
    return util::ascii_lower(rest);
}

}  // namespace

// Sent 1500 ms after a finished load: the body's text, cut to 12,000 UTF-16 units. A cut can split
// a surrogate pair, and a lone surrogate makes encodeURIComponent throw: the split half is
// dropped and any other lone surrogate becomes U+FFFD.
const std::string probe_script = fmt::format(
    "setTimeout(function(){{var b=document.body;var t=(b&&b.innerText)||'';t=t.slice(0,12000);"
    "var c=t.length?t.charCodeAt(t.length-1):0;if(c>=0xD800&&c<=0xDBFF)t=t.slice(0,-1);"
    "t=t.replace(/[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g,"
    "'\\uFFFD');location.href='https://{}/#'+encodeURIComponent(t);}},1500);",
    probe_host);

// Returns a reference so that the limit can be changed; it is read each time a reading starts to
// wait.
std::chrono::steady_clock::duration& hidden_reading_limit() {
    static std::chrono::steady_clock::duration limit = std::chrono::seconds(20);
    return limit;
}

// Bytes are gathered first and decoded as UTF-8 afterwards, because one character can span several
// escapes: "%C3%A9" is a single "é". An incomplete or non-hex escape such as "%4" or "%zz" is kept
// literally.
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

// Trims each line and drops the empty ones, so " a \r\n\r\n b" becomes "a\nb". The limit is
// applied last and therefore counts only text that is kept.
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
        // Must come before the next step: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return std::string(util::take_scalars(out, page_text_limit));
}

// Returns true for any other host and false for the probe host, whose address is only a message.
bool on_probe_navigation(const std::shared_ptr<ProbeSlot>& slot, const std::string& uri) {
    if (navigation_host(uri) != probe_host) return true;
    std::lock_guard lock(slot->mutex);
    if (slot->sender) {
        std::size_t hash = uri.find('#');
        std::string_view fragment =
            hash == std::string::npos ? std::string_view{} : std::string_view(uri).substr(hash + 1);
        slot->sender->try_send(percent_decode_lossy(fragment));
        // Only the first answer counts: with the sender gone, later probe navigations of the same
        // window find nothing to send to.
        slot->sender.reset();
    }
    return false;
}

void on_probe_page_load(const shell::App& app, const std::string& label, bool finished) {
    // Every finished load sends the script again, so a page that moves on to another one is probed
    // there too.
    if (finished) app.evaluate_script(label, probe_script);
}

std::optional<std::string> read_in_hidden_webview(const shell::App& app, const std::string& url) {
    std::optional<std::string> text;
    if (url.starts_with("http://") || url.starts_with("https://")) {
        // Room for one message lets try_send store the answer even if the receiver is not waiting
        // yet.
        auto [tx, rx] = util::channel<std::string>(1);
        auto slot = std::make_shared<ProbeSlot>();
        slot->sender.emplace(std::move(tx));
        const std::string label = fmt::format("lecture-site-{}", reading_counter.fetch_add(1));
        shell::ReadingWindowOptions options;
        options.url = url;
        options.on_navigation = [slot](const std::string& uri) {
            return on_probe_navigation(slot, uri);
        };
        // Held weakly so that the window's callback does not keep the application alive; a load
        // finishing after it is gone does nothing.
        std::weak_ptr<shell::AppImpl> weak = app.impl();
        options.on_page_load = [weak, label](bool finished) {
            if (auto impl = weak.lock()) on_probe_page_load(shell::App(impl), label, finished);
        };
        if (app.open_reading_window(label, std::move(options))) {
            // Blocks the calling thread until the text arrives or the limit passes. The window is
            // destroyed in both cases, and without an answer the result stays empty.
            auto got = rx.recv_for(hidden_reading_limit());
            app.window(label).destroy();
            (void)app.window(label).exists();  // after the destruction on the GUI thread
            if (got) text = clean_probe_text(*got);
        }
    }
    std::fprintf(stderr,
                 "site : %s s'affiche en JavaScript, lu dans la fenêtre cachée : %zu caractères\n",
                 url.c_str(), text ? util::scalar_count(*text) : std::size_t{0});
    return text;
}

}  // namespace lumova::context
