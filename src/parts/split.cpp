/*
 * Cuts a text into parts small enough for a model, measured by the token estimate of tokens.cpp.
 * split_into_parts first collects pieces, whole paragraphs where they fit and otherwise the output
 * of cut_paragraph, then joins neighbours greedily. Pieces are views into the caller's text,
 * copied only when they are appended to a part, and they keep the order of the text.
 */
#include "parts/split.hpp"

#include <algorithm>

#include "parts/tokens.hpp"
#include "util/text.hpp"

namespace lumova::parts {
namespace {

struct Piece {
    std::string_view text;
    std::uint64_t chars = 0;
};

// Each side is rounded up by itself, so the sum can exceed the joined estimate: 1 + 1 characters
// count as 2 tokens, 2 together as 1. The 64-bit sum cannot wrap.
bool over(std::uint64_t a, std::uint64_t b, std::uint32_t budget) {
    return std::uint64_t(tokens_of_characters(a)) + tokens_of_characters(b) > budget;
}

// Runs of `run` characters (the last may be shorter).
void hard_cut(std::string_view s, std::uint64_t run, std::vector<Piece>& out) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = pos;
        std::uint64_t n = 0;
        while (end < s.size() && n < run) {
            // At least one byte is taken, so a bad lead byte cannot stall the loop; the min below
            // stops a truncated sequence at the end of the text.
            end += std::max<std::size_t>(
                1, util::utf8_sequence_length(static_cast<unsigned char>(s[end])));
            end = std::min(end, s.size());
            ++n;
        }
        out.push_back({s.substr(pos, end - pos), n});
        pos = end;
    }
}

void cut_paragraph(std::string_view p, std::uint32_t budget, std::vector<Piece>& out) {
    // Three characters per token stay under the 3.6 of the estimate: budget 100 gives runs of 300
    // characters, 84 tokens. A budget of 0 is raised to 1, as a run of 0 would never advance
    // hard_cut.
    const std::uint64_t run = 3ull * std::max<std::uint32_t>(budget, 1);
    std::size_t chunk_begin = 0, chunk_end = 0;
    std::uint64_t chunk_chars = 0;
    bool chunk = false;
    auto take_sentence = [&](std::size_t s0, std::size_t s1, std::uint64_t chars) {
        // A sentence too long by itself also makes this sum too large, so the open chunk is always
        // written before the hard cut and the order holds.
        if (chunk && over(chunk_chars, chars, budget)) {
            out.push_back({p.substr(chunk_begin, chunk_end - chunk_begin), chunk_chars});
            chunk = false;
            chunk_chars = 0;
        }
        if (tokens_of_characters(chars) > budget) {
            hard_cut(p.substr(s0, s1 - s0), run, out);
            return;
        }
        if (!chunk) chunk_begin = s0;
        chunk = true;
        chunk_end = s1;
        chunk_chars += chars;
    };
    std::size_t pos = 0, start = 0;
    std::uint64_t chars = 0;
    while (pos < p.size()) {
        // Most text is ASCII: its bytes are taken without the decoder's call.
        const auto b = static_cast<unsigned char>(p[pos]);
        char32_t c;
        if (b < 0x80) {
            c = b;
            ++pos;
        } else {
            c = util::decode_char(p, pos);
        }
        ++chars;
        bool end = c == U'\n';
        if (!end && (c == U'.' || c == U'!' || c == U'?')) {
            if (pos == p.size()) {
                end = true;
            } else {
                std::size_t look = pos;
                // White space must follow the mark, so "3.5" is not cut. The decoder moves the
                // copy `look`, leaving the space to open the next sentence.
                end = util::is_white_space(util::decode_char(p, look));
            }
        }
        if (end) {
            take_sentence(start, pos, chars);
            start = pos;
            chars = 0;
        }
    }
    if (start < p.size()) take_sentence(start, p.size(), chars);
    if (chunk) {
        const std::string_view whole = p.substr(chunk_begin, chunk_end - chunk_begin);
        const std::string_view trimmed = util::trim(whole);
        if (!trimmed.empty()) out.push_back({trimmed, count_characters(trimmed)});
    }
}

}  // namespace

std::uint32_t part_budget(bool cloud, bool whole_text, double ram_gb) {
    if (cloud) return whole_text ? 3000 : 40000;
    // These are the sizes of context_size_for less 2500 (32768 - 2500 = 30268), with the same
    // memory steps; change both together. With 8 GB, a whole-text skill gets 5692 / 2 = 2846.
    const std::uint32_t local = ram_gb >= 24.0 ? 30268 : ram_gb >= 12.0 ? 13884 : 5692;
    return whole_text ? std::min<std::uint32_t>(local / 2, 4000) : local;
}

std::vector<std::string> split_into_parts(std::string_view text, std::uint32_t budget) {
    std::vector<Piece> pieces;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find("\n\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const auto paragraph = util::trim(text.substr(pos, end - pos));
        if (!paragraph.empty()) {
            const std::uint64_t chars = count_characters(paragraph);
            if (tokens_of_characters(chars) <= budget)
                pieces.push_back({paragraph, chars});
            else
                cut_paragraph(paragraph, budget, pieces);
        }
        pos = end + 2;
    }
    std::vector<std::string> parts;
    std::string part;
    std::uint64_t part_chars = 0;
    for (const auto& q : pieces) {
        if (!part.empty()) {
            if (over(part_chars, q.chars, budget)) {
                parts.push_back(std::move(part));
                // The string was just moved from; clear makes it empty again for certain.
                part.clear();
                part_chars = 0;
            } else {
                part += "\n\n";
                part_chars += 2;
            }
        }
        // An empty part takes its first piece without a check, so a piece over budget still goes
        // out, in a part that no other piece joins.
        part.append(q.text);
        part_chars += q.chars;
    }
    if (!util::is_blank(part)) parts.push_back(std::move(part));
    return parts;
}

}  // namespace lumova::parts
