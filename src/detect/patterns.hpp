#pragma once
// The regular expressions of the date detection, built from the word tables for one ordered list
// of languages, compiled once and kept for the life of the process.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "detect_words/words.hpp"
#include "util/regex.hpp"

namespace lumova::detect {

struct DatePatterns {
    std::vector<std::string> time_connectors;  // normalised, duplicates kept
    std::vector<std::string> morning_phrases;  // normalised
    std::vector<std::string> week_units;       // normalised
    util::Regex date_pattern;
    util::Regex prefixed_day;
    util::Regex time_after;
    util::Regex time_before;
    util::Regex time_anywhere;
    util::Regex date_prefix_before;
    util::Regex deadline_prefix_before;
    util::Regex deadline_words;
    util::Regex meeting_words;
    util::Regex unit_after_number;
    util::Regex of_after_number;
    util::Regex weekday_range_before;
};

// Builds the whole set; unknown codes count as "fr". Costly: callers go through the cache.
DatePatterns build_date_regexes(std::span<const std::string> languages);

// The cached set of a language list, built on first use under the cache lock (two threads asking
// for the same list build it once). The reference stays valid until the process ends.
const DatePatterns& date_pattern_cache(std::span<const std::string> languages);
// How many sets the cache has built so far.
std::size_t date_pattern_cache_builds();

// The at most 60 characters of the text before a byte position on a character boundary.
std::string_view window_before(std::string_view text, std::size_t position);

// The pieces the alternations are made of, in the engine-neutral notation of the templates
// ("\s", "\d", "(?-u:\b)"); exposed for checks of the built word lists.
std::vector<std::string> word_variants(std::string_view word);
std::string word_pattern(std::string_view variant);
// The alternatives of one list alternation over words collected in order (empty when there are
// none: the alternation then matches nothing).
std::vector<std::string> list_alternatives(std::span<const std::string_view> words);
// The alternatives of the month alternation for a language list and its main list.
std::vector<std::string> month_alternatives(std::span<const std::string> languages,
                                            std::span<const std::string> main_languages);
// The list alternations of the set, by placeholder name ("weekday", "relative", …).
std::vector<std::string> placeholder_alternatives(std::span<const std::string> languages,
                                                  std::string_view placeholder);

// The template notation turned into the engine's: UTF without UCP, so "\s" becomes
// \p{White_Space} (inside classes too), "\d" \p{Nd}, and the ASCII boundary "(?-u:\b)" the plain
// "\b".
std::string to_engine_dialect(std::string_view pattern);

}  // namespace lumova::detect
