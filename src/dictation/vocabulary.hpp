#pragma once
// The user's vocabulary (names, products, terms) written in its own fixed form in transcripts:
// every occurrence in any letter case first, then capitalised near misses.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::dictation {

// An entry that near misses are corrected to: the trimmed entry and its key.
struct VocabularyCandidate {
    std::string entry;
    std::string key;
};

// fold_accents of the text with every non-alphanumeric character dropped.
std::string vocabulary_key(std::string_view text);

// The entries whose key holds more than 4 characters, in vocabulary order.
std::vector<VocabularyCandidate> vocabulary_candidates(std::span<const std::string> vocabulary);

// What stands around a vocabulary entry in a text: no letter, digit or "_" on either side. Unlike
// \b this also holds for entries that begin or end with punctuation ("C++", ".NET").
inline constexpr std::string_view kEntryStart = "(?<![\\p{L}\\p{N}_])";
inline constexpr std::string_view kEntryEnd = "(?![\\p{L}\\p{N}_])";

// The escaped alternation of the non-empty trimmed entries, longest first; none when there are
// none.
std::optional<std::string> vocabulary_regex(std::span<const std::string> vocabulary);

// The text with the vocabulary applied; unchanged with an empty vocabulary.
std::string correct_vocabulary(std::string_view text, std::span<const std::string> vocabulary);

}  // namespace lumova::dictation
