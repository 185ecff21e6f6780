/*
 * Picks and reads the pages that best describe a company. For each site, gather_site_pages fetches
 * the sitemap and the home page, and collects candidate addresses from both. Once every site has
 * been visited, the candidates are stripped of repeats, ranked by score_link from the words of
 * their path, and fetched best first until a fixed budget runs out. Addresses lose their trailing
 * slashes on the way in, so that plain string comparison is enough to spot repeats.
 */
#include "context_site/site_reader.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "i18n/translate.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::context {
namespace {

constexpr std::array<std::string_view, 22> positive_keywords = {
    "tarif",    "prix",     "pricing",   "price",    "offre",     "offer", "plan",    "faq",
    "question", "aide",     "help",      "contact",  "propos",    "about", "service", "produit",
    "product",  "solution", "livraison", "delivery", "condition", "cgv"};
// Matched anywhere in the lower-cased path, so cut-off stems cover several endings: "actualit" is
// found in "actualites" and in "actualité".
constexpr std::array<std::string_view, 20> negative_keywords = {
    "blog",        "article",    "ressource",  "news",        "actualit",
    "tag",         "categor",    "login",      "connexion",   "panier",
    "cart",        "legal",      "mentions",   "privacy",     "confidentialit",
    "datenschutz", "privacidad", "prywatnosc", "privacidade", "cookie"};

const util::Regex& sitemap_loc_pattern() {
    static const util::Regex re(R"(<loc>\s*([^<\s]+)\s*</loc>)");
    return re;
}
// The capture stops at "#", so a fragment is dropped from the link, and a link that is only a
// fragment does not match at all.
const util::Regex& href_pattern() {
    static const util::Regex re(R"((?i)href\s*=\s*["']([^"'#]+))");
    return re;
}
// The extension must end the address or stand before a query: "/a.pdf?v=2" is a file,
// "/a.pdf/view" is not.
const util::Regex& file_link_pattern() {
    static const util::Regex re(
        R"((?i)\.(pdf|jpe?g|png|gif|svg|webp|css|js|xml|zip|mp4|ico|woff2?)(\?|$))");
    return re;
}

std::string without_trailing_slashes(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

constexpr std::string_view unreadable_site = "Le site n'a pas pu être lu : vérifie l'adresse.";

}  // namespace

// Each positive word found adds 10, while the negative words cost 30 once however many match. The
// path "en/pricing" scores 10 - 40 - 3 = -33 and falls below lowest_kept_score; "tarifs" scores
// 10. An address with no path, the root of a site, gets 100 and so comes first.
std::int32_t score_link(std::string_view address) {
    std::string path;
    if (auto sep = address.find("://"); sep != std::string_view::npos) {
        if (auto slash = address.find('/', sep + 3); slash != std::string_view::npos)
            path = util::to_lower(address.substr(slash + 1));
    }
    if (path.empty()) return 100;
    std::int32_t score = 0;
    for (auto k : positive_keywords)
        if (path.find(k) != std::string::npos) score += 10;
    if (std::any_of(negative_keywords.begin(), negative_keywords.end(),
                    [&](auto k) { return path.find(k) != std::string::npos; }))
        score -= 30;
    // A first segment of exactly two letters, such as "en", is taken as a language version of the
    // site and pushed down. With no slash in the path, the segment is the whole path.
    std::string_view first = std::string_view(path).substr(0, path.find('/'));
    if (first.size() == 2 &&
        std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        score -= 40;
    score -= 3 * static_cast<std::int32_t>(std::count(path.begin(), path.end(), '/'));
    if (path.find('?') != std::string::npos) score -= 50;
    return score;
}

// Only the scheme is lowered; the rest keeps its case. This matters because page_links compares
// against lower-case schemes.
std::string normalise_site(std::string_view site) {
    std::string s = without_trailing_slashes(util::trim(site));
    // A scheme typed in capitals is still the scheme: written in lower case for what follows.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (s.size() >= scheme.size() && util::iequals_ascii(s.substr(0, scheme.size()), scheme)) {
            s.replace(0, scheme.size(), scheme);
            return s;
        }
    }
    return "https://" + s;
}

// Keeps absolute http(s) links and those starting with a single "/". Anything else, such as
// "//host/x", "page.html" or "mailto:", is skipped. The host must equal the site's, but the scheme
// may differ.
std::vector<std::string> page_links(std::string_view html, std::string_view site_address) {
    std::vector<std::string> kept;
    auto site = origin_and_host(site_address);
    if (!site) return kept;
    const auto& [origin, host] = *site;
    href_pattern().for_each(html, [&](const util::Match& m) {
        std::string_view target = util::trim(m.str(1));
        if (target.empty()) return true;
        std::string link;
        if (target.starts_with("http://") || target.starts_with("https://")) {
            link = std::string(target);
        } else if (target.starts_with('/') && !target.starts_with("//")) {
            link = origin + "/" + std::string(target.substr(1));
        } else {
            return true;
        }
        auto link_site = origin_and_host(link);
        bool on_site = link_site && link_site->second == host;
        bool file = file_link_pattern().is_match(link);
        // Done before the search for repeats, so "/contact/" and "/contact" are kept once.
        link = without_trailing_slashes(link);
        if (on_site && !file && std::find(kept.begin(), kept.end(), link) == kept.end())
            kept.push_back(std::move(link));
        return true;
    });
    return kept;
}

std::expected<std::vector<SitePage>, std::string> gather_site_pages(
    const std::vector<std::string>& sites, const GatherOptions& options) {
    std::vector<std::string> normalised;
    for (const auto& s : sites) normalised.push_back(normalise_site(s));
    PageClient client;
    client.check_addresses = options.check_addresses;
    // The sites' own addresses are resolved up front and given to the client as allowed, which has
    // to happen before the first fetch.
    if (options.check_addresses) client.allowed = resolve_site_addresses(normalised);

    std::vector<std::string> candidates = normalised;
    std::vector<SitePage> pages;
    for (const auto& address : normalised) {
        auto site = origin_and_host(address);
        if (!site) continue;
        if (auto sitemap = fetch_page(client, site->first + "/sitemap.xml")) {
            std::size_t taken = 0;
            sitemap_loc_pattern().for_each(*sitemap, [&](const util::Match& m) {
                candidates.push_back(without_trailing_slashes(m.str(1)));
                // Returning false stops the scan, right after entry number sitemap_entry_limit of
                // this site has been added.
                return ++taken < sitemap_entry_limit;
            });
        }
        auto home = fetch_page(client, address);
        // A site whose home page fails gives no page and no links, but its sitemap entries and its
        // own address remain candidates.
        if (!home) continue;
        auto links = page_links(*home, address);
        candidates.insert(candidates.end(), links.begin(), links.end());
        pages.push_back(SitePage{address, page_text(address, *home, options.hidden)});
    }
    // Without a single home page the reading fails, even if sitemaps supplied candidates.
    if (pages.empty()) return std::unexpected(std::string(i18n::translate(unreadable_site)));

    std::set<std::string> seen;
    for (const auto& p : pages) seen.insert(p.url);
    std::vector<std::string> chosen;
    for (auto& c : candidates) {
        // The insert both tests and records, so the first of several equal addresses wins and home
        // pages already read are left out. Sitemaps that point to further sitemaps are dropped by
        // their ".xml" ending.
        if (c.ends_with(".xml") || !seen.insert(c).second) continue;
        chosen.push_back(std::move(c));
    }
    // Stable, so equal scores keep the order in which they were found.
    std::stable_sort(chosen.begin(), chosen.end(), [](const std::string& a, const std::string& b) {
        return score_link(a) > score_link(b);
    });
    // One negative word can be outweighed by two positive ones: -30 + 10 = -20 is dropped, -30 +
    // 20 = -10 is kept.
    std::erase_if(chosen, [](const std::string& c) { return score_link(c) < lowest_kept_score; });

    // Home pages count against the budget: 3 of them leave 17. The test avoids an unsigned
    // subtraction that would wrap to a huge number.
    std::size_t budget =
        pages.size() > reading_page_budget ? 0 : reading_page_budget - pages.size();
    // The budget falls with each candidate tried, including those that fail or hold too little
    // text, so it bounds the fetches and not just the pages returned.
    for (std::size_t i = 0; i < chosen.size() && budget > 0; ++i, --budget) {
        auto html = fetch_page(client, chosen[i]);
        if (!html) continue;
        std::string text = page_text(chosen[i], *html, options.hidden);
        if (util::scalar_count(text) < candidate_min_chars) continue;
        pages.push_back(SitePage{chosen[i], std::move(text)});
    }
    return pages;
}

}  // namespace lumova::context
