#pragma once
// A page's HTML to plain text by a fixed chain of replacements (no HTML parser), and the parts of
// a site address the reader compares. Depends on util alone, so it can be fuzzed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumova::context {

inline constexpr std::size_t page_text_limit = 6000;
// Below this many characters a page is read again with its scripts run.
inline constexpr std::size_t scripted_page_threshold = 200;

// Reads a page with its scripts run (the hidden reading window); none when nothing came.
using HiddenReader = std::function<std::optional<std::string>(const std::string& url)>;

// The replacement chain alone (elements dropped, line breaks, tags, references, blanks).
std::string html_to_text(std::string_view html);

// At most 6000 characters, possibly empty; a page giving fewer than 200 is read again through
// `hidden` when one is given, and that text kept when it is longer.
std::string page_text(const std::string& url, std::string_view html,
                      const HiddenReader& hidden = {});

// (origin, host): "{scheme}://{lower-cased authority}" and the authority without its leading
// "www." labels; none without "://".
std::optional<std::pair<std::string, std::string>> origin_and_host(std::string_view address);

// The same chain through the patterns themselves (quadratic on some inputs): for tests only.
std::string html_to_text_by_patterns(std::string_view html);

}  // namespace lumova::context
