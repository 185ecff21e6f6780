#include "dictation/vocabulary.hpp"

#include <algorithm>
#include <unordered_set>

#include "dictation/pattern_cache.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::dictation {

namespace {

constexpr std::size_t kShortestCandidateKey = 5;  // characters

// A capital after these says nothing about a name: it starts a sentence or a quotation.
bool opens_sentence(char32_t c) {
    return c == U'!' || c == U'"' || c == U'(' || c == U'.' || c == U':' || c == U'?' ||
           c == U'\u00AB';
}

char32_t last_char(std::string_view text) {
    const std::size_t start = util::floor_char_boundary(text, text.size() - 1);
    std::size_t pos = start;
    return util::decode_char(text, pos);
}

char32_t first_char(std::string_view text) {
    std::size_t pos = 0;
    return util::decode_char(text, pos);
}

// Edit distance in characters, exact up to `bound`; any larger distance reads as bound + 1,
// which is all the caller needs to reject it. `row` is scratch space kept between calls.
std::size_t bounded_levenshtein(std::u32string_view a, std::u32string_view b, std::size_t bound,
                                std::vector<std::size_t>& row) {
    row.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t lowest = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
            lowest = std::min(lowest, row[j]);
        }
        // Row minima never decrease: the distance is already beyond the bound.
        if (lowest > bound) return bound + 1;
    }
    return row[b.size()];
}

std::size_t distance_of(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

std::string first_pass(std::string_view text, std::span<const std::string> vocabulary) {
    const std::optional<std::string> alternation = vocabulary_regex(vocabulary);
    if (!alternation) return std::string(text);
    const auto pattern = vocabulary_pattern("(?i)" + std::string(kEntryStart) +
                                            "(?:" + *alternation + ")" + std::string(kEntryEnd));
    if (!pattern) return std::string(text);

    struct Form {
        std::string lower;
        std::string_view written;
    };
    std::vector<Form> forms;
    forms.reserve(vocabulary.size());
    for (const std::string& entry : vocabulary) {
        const std::string_view trimmed = util::trim(entry);
        forms.push_back(Form{util::to_lower(trimmed), trimmed});
    }
    return pattern->replace_all(text, [&](const util::Match& match) {
        const std::string lower = util::to_lower(match.str());
        for (const Form& form : forms) {
            if (form.lower == lower) return std::string(form.written);
        }
        // The pattern's case folding and lower-casing disagree: leave the text as it was.
        return std::string(match.str());
    });
}

struct Token {
    std::size_t start;
    std::size_t end;
};

std::vector<Token> find_tokens(std::string_view text) {
    static const util::Regex token_pattern("[\\p{L}\\p{N}]+(?:-[\\p{L}\\p{N}]+)*");
    std::vector<Token> tokens;
    token_pattern.for_each(text, [&](const util::Match& match) {
        tokens.push_back(Token{match.start(), match.end()});
        return true;
    });
    return tokens;
}

struct Candidate {
    std::string_view entry;
    std::u32string key;
    std::size_t words;
};

std::string second_pass(std::string text, std::span<const std::string> vocabulary,
                        const std::vector<VocabularyCandidate>& candidates) {
    std::unordered_set<std::string> entry_keys;
    for (const std::string& entry : vocabulary) entry_keys.insert(vocabulary_key(entry));

    std::vector<Candidate> prepared;
    std::size_t widest = 0;
    for (const VocabularyCandidate& c : candidates) {
        const std::size_t words = util::split_whitespace(c.entry).size();
        prepared.push_back(Candidate{c.entry, util::to_u32(c.key), words});
        widest = std::max(widest, words + 1);
    }

    const std::string_view view(text);
    const std::vector<Token> tokens = find_tokens(view);

    // Where the text already holds an entry byte for byte: a window inside one is left alone,
    // or an entry with "." or "'" between its parts would be written over its own first part.
    std::vector<std::pair<std::size_t, std::size_t>> written;
    for (const std::string& entry : vocabulary) {
        const std::string_view trimmed = util::trim(entry);
        if (trimmed.empty()) continue;
        for (std::size_t at = view.find(trimmed); at != std::string_view::npos;
             at = view.find(trimmed, at + 1))
            written.emplace_back(at, at + trimmed.size());
    }
    auto inside_entry = [&](std::size_t start, std::size_t end) {
        for (const auto& [from, to] : written)
            if (from <= start && end <= to) return true;
        return false;
    };

    // The window keys at one position do not depend on the candidate: computed once per size.
    struct Window {
        std::string key;
        std::u32string key32;
        bool known;  // empty, or already the key of a vocabulary entry
    };
    std::vector<Window> windows;

    std::vector<std::size_t> scratch;
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    std::size_t u = 0;
    while (u < tokens.size()) {
        const std::string_view before = util::trim_end(view.substr(0, tokens[u].start));
        if (before.empty() || opens_sentence(last_char(before))) {
            u += 1;
            continue;
        }

        // Windows that every candidate may try: consecutive capitalised tokens apart only by
        // whitespace, within the last token of the text.
        windows.clear();
        for (std::size_t size = 1; size <= widest && u + size <= tokens.size(); ++size) {
            const Token& next = tokens[u + size - 1];
            if (size > 1) {
                const std::string_view gap =
                    view.substr(tokens[u + size - 2].end, next.start - tokens[u + size - 2].end);
                if (!util::is_blank(gap)) break;
            }
            if (!util::is_uppercase(first_char(view.substr(next.start)))) break;
            Window window;
            window.key = vocabulary_key(view.substr(tokens[u].start, next.end - tokens[u].start));
            window.known = window.key.empty() || entry_keys.contains(window.key) ||
                           inside_entry(tokens[u].start, next.end);
            // A window that ends on an entry already written is no near miss: "l'IA Lumova"
            // would lose "IA" to "Lumova", "M Martine" its "M".
            for (std::size_t k = 1; k < size && !window.known; ++k) {
                const std::size_t from = tokens[u + k].start;
                window.known =
                    entry_keys.contains(vocabulary_key(view.substr(from, next.end - from)));
            }
            window.key32 = util::to_u32(window.key);
            windows.push_back(std::move(window));
        }

        const Candidate* best = nullptr;
        std::size_t best_distance = 0;
        std::size_t best_size = 0;
        for (const Candidate& candidate : prepared) {
            const std::size_t limit = std::max<std::size_t>(1, candidate.key.size() / 3);
            const std::size_t sizes = std::min(candidate.words + 1, windows.size());
            for (std::size_t size = 1; size <= sizes; ++size) {
                const Window& window = windows[size - 1];
                if (window.known) continue;
                if (window.key32.starts_with(candidate.key)) continue;  // a word built on it
                if (distance_of(window.key32.size(), candidate.key.size()) > 2) continue;
                const std::size_t d =
                    bounded_levenshtein(window.key32, candidate.key, limit, scratch);
                if (d > limit) continue;
                if (!best || d < best_distance || (d == best_distance && size > best_size)) {
                    best = &candidate;
                    best_distance = d;
                    best_size = size;
                }
            }
        }

        if (best) {
            out.append(view, last, tokens[u].start - last);
            out.append(best->entry);
            last = tokens[u + best_size - 1].end;
            u += best_size;
        } else {
            u += 1;
        }
    }
    out.append(view, last, std::string_view::npos);
    return out;
}

}  // namespace

std::string vocabulary_key(std::string_view text) {
    const std::string folded = util::fold_accents(text);
    std::string key;
    key.reserve(folded.size());
    std::size_t pos = 0;
    while (pos < folded.size()) {
        const std::size_t start = pos;
        const char32_t c = util::decode_char(folded, pos);
        if (util::is_alphanumeric(c)) key.append(folded, start, pos - start);
    }
    return key;
}

std::vector<VocabularyCandidate> vocabulary_candidates(std::span<const std::string> vocabulary) {
    std::vector<VocabularyCandidate> candidates;
    for (const std::string& entry : vocabulary) {
        const std::string_view trimmed = util::trim(entry);
        std::string key = vocabulary_key(trimmed);
        if (util::scalar_count(key) >= kShortestCandidateKey)
            candidates.push_back(VocabularyCandidate{std::string(trimmed), std::move(key)});
    }
    return candidates;
}

std::optional<std::string> vocabulary_regex(std::span<const std::string> vocabulary) {
    struct Kept {
        std::size_t length;  // characters as stored, before trimming
        std::string_view trimmed;
    };
    std::vector<Kept> kept;
    for (const std::string& entry : vocabulary) {
        const std::string_view trimmed = util::trim(entry);
        if (!trimmed.empty()) kept.push_back(Kept{util::scalar_count(entry), trimmed});
    }
    if (kept.empty()) return std::nullopt;
    // Longest first, so that at one position the longest entry wins the alternation.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.length > b.length; });
    std::string alternation;
    for (const Kept& k : kept) {
        if (!alternation.empty()) alternation += '|';
        alternation += util::regex_escape(k.trimmed);
    }
    return alternation;
}

std::string correct_vocabulary(std::string_view text, std::span<const std::string> vocabulary) {
    std::string corrected = first_pass(text, vocabulary);
    const std::vector<VocabularyCandidate> candidates = vocabulary_candidates(vocabulary);
    if (candidates.empty()) return corrected;
    return second_pass(std::move(corrected), vocabulary, candidates);
}

}  // namespace lumova::dictation
