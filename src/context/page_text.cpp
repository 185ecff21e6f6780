#include "context/page_text.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::context {
namespace {

// The elements dropped whole, in the order their alternatives are tried.
constexpr std::array<std::string_view, 8> skipped_names = {
    "script", "style", "noscript", "svg", "nav", "footer", "header", "template"};
// The tags that end a line (after "<"), in order; "/h" takes one digit 1-6 after it.
constexpr std::array<std::string_view, 8> break_names = {"br", "/p",  "/div",     "/li",
                                                         "/h", "/tr", "/section", "/article"};

constexpr std::size_t npos = std::string_view::npos;

// The patterns' \w and \s (Unicode, PCRE2's own tables), asked once per character class.
const util::Regex& word_char_pattern() {
    static const util::Regex re(R"(\w)", util::RegexOptions{.anchored = true});
    return re;
}

// Asked of the one character at `pos` alone: matching inside the whole subject would check all
// of its UTF-8 again at each call.
bool is_word_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return false;
    static const std::array<bool, 128> ascii = [] {
        std::array<bool, 128> t{};
        for (char c = 0; c >= 0 && c < 127; ++c)
            t[static_cast<unsigned char>(c)] = word_char_pattern().is_match(std::string(1, c));
        return t;
    }();
    const auto lead = static_cast<unsigned char>(s[pos]);
    if (lead < 0x80) return ascii[lead];
    std::size_t next = pos;
    return word_char_pattern().is_match(util::encode_utf8(util::decode_char(s, next)));
}

// Every \s of the patterns lies in the basic plane: measured there once.
const std::bitset<0x10000>& space_table() {
    static const std::bitset<0x10000> table = [] {
        std::bitset<0x10000> t;
        util::Regex re(R"(\s)", util::RegexOptions{.anchored = true, .jit = false});
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (re.full_match(util::encode_utf8(c))) t.set(c);
        }
        return t;
    }();
    return table;
}

bool is_pattern_space(char32_t c) { return c < 0x10000 && space_table().test(c); }

// Where a caseless (Unicode simple folding: "ſ" is an "s") match of the lower-case ASCII `name`
// at `pos` ends, or npos.
std::size_t match_name(std::string_view s, std::size_t pos, std::string_view name) {
    for (char c : name) {
        if (pos >= s.size()) return npos;
        const char h = s[pos];
        if (static_cast<unsigned char>(h) < 0x80) {
            const char l = (h >= 'A' && h <= 'Z') ? static_cast<char>(h - 'A' + 'a') : h;
            if (l != c) return npos;
            ++pos;
        } else if (c == 's' && s.compare(pos, 2, "\xC5\xBF") == 0) {
            pos += 2;
        } else {
            return npos;
        }
    }
    return pos;
}

// Whether the byte after a "<" can start one of `names` (caselessly, "ſ" for "s") or, with
// `comment`, a "<!--": most "<" are then passed over at once.
template <std::size_t N>
std::array<bool, 256> first_bytes(const std::array<std::string_view, N>& names, bool comment) {
    std::array<bool, 256> t{};
    for (std::string_view name : names) {
        const auto c = static_cast<unsigned char>(name[0]);
        t[c] = true;
        if (c >= 'a' && c <= 'z') t[c - 'a' + 'A'] = true;
        if (c == 's') t[0xC5] = true;
    }
    if (comment) t['!'] = true;
    return t;
}

bool may_start(const std::array<bool, 256>& table, std::string_view s, std::size_t pos) {
    return pos < s.size() && table[static_cast<unsigned char>(s[pos])];
}

// The nearest "</name>" at or after a position; positions asked only grow (amortised linear),
// and once none is found none is looked for again.
class CloseFinder {
public:
    CloseFinder(std::string_view s, std::string_view name) : s_(s), name_(name) {}
    // The end (after ">") of the nearest closing tag starting at or after `from`, or npos.
    std::size_t end_at_or_after(std::size_t from) {
        if (none_) return npos;
        if (start_ != npos && start_ >= from) return end_;
        for (std::size_t j = s_.find("</", from); j != npos; j = s_.find("</", j + 1)) {
            std::size_t e = match_name(s_, j + 2, name_);
            if (e != npos && e < s_.size() && s_[e] == '>') {
                start_ = j;
                end_ = e + 1;
                return end_;
            }
        }
        none_ = true;
        return npos;
    }

private:
    std::string_view s_, name_;
    std::size_t start_ = npos, end_ = npos;
    bool none_ = false;
};

// Step 1: the skipped elements, each to its nearest closing tag, and comments, by a space.
std::string drop_skipped(std::string_view s) {
    std::array<CloseFinder, skipped_names.size()> closers{
        CloseFinder(s, skipped_names[0]), CloseFinder(s, skipped_names[1]),
        CloseFinder(s, skipped_names[2]), CloseFinder(s, skipped_names[3]),
        CloseFinder(s, skipped_names[4]), CloseFinder(s, skipped_names[5]),
        CloseFinder(s, skipped_names[6]), CloseFinder(s, skipped_names[7])};
    util::NextOf comment_end(s, "-->");
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    static const auto starts = first_bytes(skipped_names, true);
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        if (!may_start(starts, s, p + 1)) continue;
        std::size_t end = npos;
        for (std::size_t k = 0; k < skipped_names.size() && end == npos; ++k) {
            std::size_t e = match_name(s, p + 1, skipped_names[k]);
            if (e == npos || is_word_at(s, e)) continue;
            end = closers[k].end_at_or_after(e);
        }
        if (end == npos && s.compare(p, 4, "<!--") == 0) {
            std::size_t c = comment_end.at_or_after(p + 4);
            if (c != npos) end = c + 3;
        }
        if (end == npos) continue;
        out.append(s.substr(copied, p - copied));
        out.push_back(' ');
        copied = end;
        p = end - 1;
    }
    out.append(s.substr(copied));
    return out;
}

// Steps 2 and 3: line-breaking tags by a line feed, then every tag by a space. Both need a ">"
// after the tag's start; the nearest one ends the match.
std::string replace_break_tags(std::string_view s) {
    util::NextOf next_gt(s, ">");
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    static const auto starts = first_bytes(break_names, false);
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        if (!may_start(starts, s, p + 1)) continue;
        std::size_t name_end = npos;
        for (std::string_view name : break_names) {
            std::size_t e = match_name(s, p + 1, name);
            if (e == npos) continue;
            if (name == "/h") {
                if (e >= s.size() || s[e] < '1' || s[e] > '6') continue;
                ++e;
            }
            if (is_word_at(s, e)) continue;
            name_end = e;
            break;
        }
        if (name_end == npos) continue;
        std::size_t gt = next_gt.at_or_after(name_end);
        if (gt == npos) break;  // no ">" left: no further tag can end
        out.append(s.substr(copied, p - copied));
        out.push_back('\n');
        copied = gt + 1;
        p = gt;
    }
    out.append(s.substr(copied));
    return out;
}

std::string replace_tags(std::string_view s) {
    util::NextOf next_gt(s, ">");
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (std::size_t p = s.find('<'); p != npos; p = s.find('<', p + 1)) {
        if (p + 1 >= s.size() || s[p + 1] == '>') continue;
        std::size_t gt = next_gt.at_or_after(p + 1);
        if (gt == npos) break;
        out.append(s.substr(copied, p - copied));
        out.push_back(' ');
        copied = gt + 1;
        p = gt;
    }
    out.append(s.substr(copied));
    return out;
}

std::string replace_references(std::string text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> refs{{
        {"&nbsp;", " "},
        {"&#39;", "'"},
        {"&rsquo;", "\u2019"},
        {"&quot;", "\""},
        {"&euro;", "\u20AC"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&amp;", "&"},
    }};
    for (const auto& [from, to] : refs)
        if (text.find(from) != npos) text = util::replace_all(text, from, to);
    return text;
}

// Step 5: runs of space, tab, CR and U+00A0 to one space.
std::string collapse_blanks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_run = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t w = 1;
        bool blank = s[i] == ' ' || s[i] == '\t' || s[i] == '\r';
        if (!blank && s.compare(i, 2, "\xC2\xA0") == 0) {
            blank = true;
            w = 2;
        }
        if (blank) {
            if (!in_run) out.push_back(' ');
            in_run = true;
        } else {
            out.append(s.substr(i, w));
            in_run = false;
        }
        i += w;
    }
    return out;
}

// Step 6: every white-space run holding a line feed becomes one line feed.
std::string collapse_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    static const std::array<bool, 128> ascii_space = [] {
        std::array<bool, 128> t{};
        for (char32_t c = 0; c < 128; ++c) t[c] = is_pattern_space(c);
        return t;
    }();
    auto plain_ascii = [&](std::size_t k) {
        const auto b = static_cast<unsigned char>(s[k]);
        return b < 0x80 && !ascii_space[b];
    };
    std::size_t i = 0;
    while (i < s.size()) {
        if (plain_ascii(i)) {  // copied as a run, without decoding
            std::size_t j = i + 1;
            while (j < s.size() && plain_ascii(j)) ++j;
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        std::size_t pos = i;
        char32_t c = util::decode_char(s, pos);
        if (!is_pattern_space(c)) {
            out.append(s.substr(i, pos - i));
            i = pos;
            continue;
        }
        std::size_t run_end = i;
        bool has_lf = false;
        while (run_end < s.size()) {
            std::size_t next = run_end;
            char32_t d = util::decode_char(s, next);
            if (!is_pattern_space(d)) break;
            has_lf = has_lf || d == U'\n';
            run_end = next;
        }
        if (has_lf)
            out.push_back('\n');
        else
            out.append(s.substr(i, run_end - i));
        i = run_end;
    }
    return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
    std::string valid;
    if (!util::is_valid_utf8(html)) {
        valid = util::decode_utf8_lossy(html);
        html = valid;
    }
    std::string t = drop_skipped(html);
    t = replace_break_tags(t);
    t = replace_tags(t);
    t = replace_references(std::move(t));
    t = collapse_blanks(t);
    return collapse_lines(t);
}

std::string html_to_text_by_patterns(std::string_view html) {
    std::string valid = util::decode_utf8_lossy(html);
    std::string alternatives;
    for (std::string_view name : skipped_names) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += fmt::format("<{0}\\b.*?</{0}>", name);
    }
    const util::RegexOptions unlimited{.match_limit = 0xFFFFFFFFu, .depth_limit = 0xFFFFFFFFu};
    util::Regex skipped(fmt::format("(?is){}|<!--.*?-->", alternatives), unlimited);
    util::Regex breaks(R"((?i)<(br|/p|/div|/li|/h[1-6]|/tr|/section|/article)\b[^>]*>)", unlimited);
    util::Regex tags(R"((?s)<[^>]+>)", unlimited);
    util::Regex blanks(R"([ \t\r\x{a0}]+)", unlimited);
    util::Regex lines(R"(\s*\n\s*)", unlimited);
    std::string t = skipped.replace_all(valid, " ");
    t = breaks.replace_all(t, "\n");
    t = tags.replace_all(t, " ");
    t = replace_references(std::move(t));
    t = blanks.replace_all(t, " ");
    return lines.replace_all(t, "\n");
}

std::string page_text(const std::string& url, std::string_view html, const HiddenReader& hidden) {
    std::string whole = html_to_text(html);
    std::string text(util::take_scalars(util::trim(whole), page_text_limit));
    if (!hidden) return text;
    const std::size_t count = util::scalar_count(text);
    if (count >= scripted_page_threshold) return text;
    auto read = hidden(url);
    if (read && util::scalar_count(*read) > count) return std::move(*read);
    return text;
}

std::optional<std::pair<std::string, std::string>> origin_and_host(std::string_view address) {
    const std::size_t sep = address.find("://");
    if (sep == npos) return std::nullopt;
    std::string_view scheme = address.substr(0, sep);
    std::string_view rest = address.substr(sep + 3);
    std::string authority = util::to_lower(rest.substr(0, rest.find_first_of("/?#")));
    std::string origin = fmt::format("{}://{}", scheme, authority);
    std::string_view host = authority;
    while (host.starts_with("www.")) host.remove_prefix(4);
    return std::pair{std::move(origin), std::string(host)};
}

}  // namespace lumova::context
