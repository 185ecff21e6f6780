#pragma once
// Reading a page drawn by its scripts: a hidden reading window loads it, a probe script sends
// the text it shows out through a navigation to a reserved host, which is then cancelled.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "util/channel.hpp"

namespace lumova::context {

inline constexpr std::string_view probe_host = "lecture.lumova.invalid";
// The wait for the probe's text; tests shorten it.
std::chrono::steady_clock::duration& hidden_reading_limit();

// The sending end of one reading's channel, until the first capture takes it.
struct ProbeSlot {
    std::mutex mutex;
    std::optional<util::Sender<std::string>> sender;
};

// The page's visible text, cleaned and cut to 6000 characters, or none. Blocks for at most the
// limit: call it off the GUI thread.
// `sites` are the user's sites (as typed): their own literal private hosts stay reachable.
std::optional<std::string> read_in_hidden_webview(const shell::App& app, const std::string& url,
                                                  const std::vector<std::string>& sites = {});

// Whether a reading window refuses this address: a literal private or loopback host, or
// "localhost", other than one of the sites (host and port).
bool reading_host_refused(const std::string& uri, const std::vector<std::string>& sites);
// The content-blocker rules of a reading window: schemes other than http(s), ws(s), data:, blob:
// and about: blocked, and the hosts `reading_host_refused` names, for every load of the page.
std::string reading_content_rules(const std::vector<std::string>& sites);

// Evaluates the probe once a load has finished.
void on_probe_page_load(const shell::App& app, const std::string& label, bool finished);
// False for the probe host (the text taken from the fragment goes through the slot once).
bool on_probe_navigation(const std::shared_ptr<ProbeSlot>& slot, const std::string& uri);

extern const std::string probe_script;

// Lines trimmed, empty ones dropped, joined with line feeds, first 6000 characters.
std::string clean_probe_text(std::string_view text);
// "%XX" in either case to its byte, everything else kept; then UTF-8, lossily.
std::string percent_decode_lossy(std::string_view text);

}  // namespace lumova::context
