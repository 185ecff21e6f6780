#include "extract/markup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::extract {
namespace {

// Matched anchored, one token at a time within the window the token can reach (see
// `scan_markup`), which bounds every match by its own length; the limit is only a backstop.
const util::Regex& token_pattern() {
    static const util::Regex re(
        R"(<(/?)([A-Za-z][\w:.-]*)[^>]*?(/?)>|<!--[\s\S]*?-->|<[!?][^>]*>|([^<]+))",
        util::RegexOptions{.anchored = true, .match_limit = 1u << 28});
    return re;
}

const util::Regex& entity_pattern() {
    static const util::Regex re(R"(&(#x[0-9a-fA-F]+|#\d+|amp|lt|gt|quot|apos|nbsp);)");
    return re;
}

using util::NextOf;

std::string lower_tag_name(std::string_view name) {
    bool ascii = std::all_of(name.begin(), name.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? util::ascii_lower(name) : util::to_lower(name);
}

bool is_listed(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Opening tags count up, closing ones down (never below 0), self-closing ones not at all.
void count_depth(std::size_t& depth, bool closing, bool self_closing) {
    if (self_closing) return;
    if (closing) {
        if (depth > 0) --depth;
    } else {
        ++depth;
    }
}

std::string scan_markup(std::string_view s, const MarkupRules& rules) {
    const util::Regex& re = token_pattern();
    std::string out;
    out.reserve(s.size() / 2);
    std::size_t skip_depth = 0;
    std::size_t drop_depth = 0;
    std::size_t text_depth = 0;
    const bool text_anywhere = rules.text_elements.empty();
    NextOf next_gt(s, ">");
    NextOf next_comment_end(s, "-->");
    NextOf next_lt(s, "<");

    std::size_t pos = 0;
    while (pos < s.size()) {
        // The furthest a token starting here can reach: a text run ends at the next "<", a tag or
        // declaration at the next ">", a comment at the next "-->". Matching within that window
        // gives the same token as matching the whole rest, and bounds the cost of a bracket that
        // starts nothing.
        std::size_t horizon;
        if (s[pos] != '<') {
            std::size_t lt = next_lt.at_or_after(pos);
            horizon = lt == std::string_view::npos ? s.size() : lt;
        } else {
            std::size_t gt = next_gt.at_or_after(pos + 1);
            horizon = gt == std::string_view::npos ? 0 : gt + 1;
            if (s.compare(pos, 4, "<!--") == 0) {
                std::size_t close = next_comment_end.at_or_after(pos + 4);
                if (close != std::string_view::npos) horizon = std::max(horizon, close + 3);
            }
            if (horizon == 0) {
                ++pos;  // no alternative can match: the bracket is dropped
                continue;
            }
        }
        std::string_view window = s.substr(pos, horizon - pos);
        auto m = re.find(window);
        if (!m) {
            // Only a bracket fails to start a token (or one that ran past the match limit): drop
            // it.
            ++pos;
            continue;
        }
        pos += m->end();

        if (m->matched(4)) {
            if (skip_depth == 0 && drop_depth == 0 && (text_anywhere || text_depth > 0))
                out += decode_xml_entities(m->str(4));
            continue;
        }
        if (!m->matched(2)) continue;  // comment or declaration

        std::string name = lower_tag_name(m->str(2));
        bool closing = !m->str(1).empty();
        bool self_closing = !m->str(3).empty();
        if (is_listed(name, rules.dropped)) {
            count_depth(drop_depth, closing, self_closing);
        } else if (drop_depth > 0) {
            continue;
        } else if (name == "style" || name == "script" || name == "w:instrtext") {
            count_depth(skip_depth, closing, self_closing);
        } else if (!text_anywhere && is_listed(name, rules.text_elements)) {
            count_depth(text_depth, closing, self_closing);
        } else if (name == "w:tab" || name == "text:tab") {
            out.push_back('\t');
        } else if (is_listed(name, rules.block_tags) &&
                   (closing || self_closing || (name.size() >= 2 && name.ends_with("br")))) {
            out.push_back('\n');
        }
    }
    return out;
}

// The character of a numeric reference ("#x…" or "#…"), or nothing when it is no scalar value.
std::string decode_numeric_reference(std::string_view ref) {
    std::uint32_t value = 0;
    std::string_view digits = ref.substr(1);
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
        digits.remove_prefix(1);
        base = 16;
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return {};
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {};
    return util::encode_utf8(static_cast<char32_t>(value));
}

}  // namespace

std::string markup_to_text(std::string_view markup, std::span<const std::string_view> block_tags) {
    return document_markup_to_text(markup, MarkupRules{block_tags});
}

std::string document_markup_to_text(std::string_view markup, const MarkupRules& rules) {
    if (!util::is_valid_utf8(markup)) return scan_markup(util::decode_utf8_lossy(markup), rules);
    return scan_markup(markup, rules);
}

std::string decode_xml_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    return entity_pattern().replace_all(text, [](const util::Match& m) -> std::string {
        std::string_view name = m.str(1);
        if (name == "amp") return "&";
        if (name == "lt") return "<";
        if (name == "gt") return ">";
        if (name == "quot") return "\"";
        if (name == "apos") return "'";
        if (name == "nbsp") return "\u00A0";
        return decode_numeric_reference(name);
    });
}

std::string normalise_text(std::string_view text) {
    std::string unified = util::replace_all(text, "\r\n", "\n");
    std::string out;
    out.reserve(unified.size());
    std::size_t blank_run = 0;
    std::string_view rest = unified;
    while (true) {
        std::size_t nl = rest.find('\n');
        std::string_view line = util::trim_end(rest.substr(0, nl));
        if (line.empty()) {
            if (blank_run++ == 0) out.push_back('\n');
        } else {
            blank_run = 0;
            out.append(line);
            out.push_back('\n');
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::string(util::trim(out));
}

}  // namespace lumova::extract
