#pragma once
// The learned vocabulary: capitalised words and acronyms of the texts the user submits, counted
// once per text in context.json (key `learned`), and the vocabulary list derived from them and
// from the company sheet, which prompts, dictation and transcription receive.
#include <array>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/json_map.hpp"
#include "util/regex.hpp"

namespace lumova::context {

inline constexpr std::size_t vocabulary_max_words = 40;
inline constexpr std::size_t learned_max_entries = 200;
inline constexpr std::size_t learned_min_count = 3;

// Words exactly as they never count ("Bonjour", "Merci", "Le"...).
extern const std::array<std::string_view, 24> learned_stop_words;

// A word (a letter, then letters, numbers, apostrophes and hyphens) or a sentence end.
const util::Regex& learned_word_pattern();

// The candidate words of one text, each once.
std::set<std::string> vocabulary_candidates(std::string_view text);

// The `learned` counts; empty when missing or not an object of counts from 0 to 2^32 - 1.
WordCounts read_learned(const std::filesystem::path& file);

// Counts the candidates of one text into `learned` (at most 200 entries kept) and saves the
// file. One learner at a time; nothing reported.
void learn_vocabulary(std::string_view text);
void learn_vocabulary(const std::filesystem::path& file, std::string_view text);

// The vocabulary list from the stored sheet's words and the learned counts (count 3 or more):
// the sheet's words first, then learned words in byte order, 40 in all. Stored as the
// process-wide list and returned.
std::vector<std::string> rebuild_vocabulary();
std::vector<std::string> rebuild_vocabulary(const std::filesystem::path& file);

// The same computation over given inputs.
std::vector<std::string> build_vocabulary(const std::vector<std::string>& sheet_words,
                                          const WordCounts& learned);

// A copy of the process-wide list (empty until the first rebuild).
std::vector<std::string> current_vocabulary();

}  // namespace lumova::context
