#pragma once
// Which pages of the company's sites are read: the sitemap, the home page and its links, ranked.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "context/fetch_page.hpp"
#include "context/page_text.hpp"

namespace lumova::context {

struct SitePage {
    std::string url;
    std::string text;
    bool operator==(const SitePage&) const = default;
};

inline constexpr std::size_t reading_page_budget = 20;
inline constexpr std::size_t sitemap_entry_limit = 400;
inline constexpr std::size_t candidate_min_chars = 81;
inline constexpr std::int32_t lowest_kept_score = -19;

// Higher is better: pages about prices, offers, questions, contact, delivery and conditions.
std::int32_t score_link(std::string_view address);

// Trimmed, trailing "/" removed, "https://" put in front unless it names http(s).
std::string normalise_site(std::string_view site);

// The links of a home page kept as candidates, in order (on the site, no files, no repeats).
std::vector<std::string> page_links(std::string_view html, std::string_view site_address);

// What the reading may reach and how pages with little text are read again.
struct GatherOptions {
    bool check_addresses = true;
    HiddenReader hidden;
};

// The pages read: the home pages in site order, then the best candidates; the translated
// message when none could be read.
std::expected<std::vector<SitePage>, std::string> gather_site_pages(
    const std::vector<std::string>& sites, const GatherOptions& options);

}  // namespace lumova::context
