#pragma once
// What kind of text the classifier has before it: a greeting letter, a question, an error message,
// a dictated list, a message to relay, a contract, an automated e-mail, a message addressed to
// the reader, several documents. The patterns are fixed, written for the eight languages, compiled
// once on first use and shared read-only by every thread.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/languages.hpp"
#include "util/regex.hpp"

namespace lumova::actions {

struct PatternSource {
    std::string_view name;
    std::string_view text;
};

inline constexpr std::size_t text_kind_pattern_count = 21;
// Every text-kind pattern, by name, in a fixed order.
extern const std::array<PatternSource, text_kind_pattern_count> text_kind_pattern_sources;

// Options every text-kind pattern is compiled with: UTF, Unicode classes, and "$" only at the very
// end of the text outside multi-line mode.
util::RegexOptions text_kind_regex_options();

const util::Regex& quoted_reply_pattern();
const util::Regex& greeting_pattern();
const util::Regex& relay_pattern();
const util::Regex& let_me_know_pattern();
const util::Regex& sequence_words_pattern();
const util::Regex& numbered_items_pattern();
const util::Regex& sentence_words_pattern();
const util::Regex& document_heading_pattern();
const util::Regex& contract_article_pattern();
const util::Regex& contract_title_pattern();
const util::Regex& contract_terms_pattern();
const util::Regex& automated_message_pattern();
const util::Regex& mention_pattern();
const util::Regex& request_pattern();
const util::Regex& question_sentence_pattern();
const util::Regex& stock_question_pattern();
const util::Regex& console_error_pattern();
const util::Regex& first_person_pattern();
const util::Regex& error_word_pattern();
const util::Regex& error_advice_pattern();
const util::Regex& technical_name_pattern();

// The pattern of that name, compiled on first use; nullptr for an unknown name.
const util::Regex* text_kind_pattern(std::string_view name);

// Second-person words of each language, in the order of util::language_codes.
using SecondPersonPatterns =
    std::array<std::pair<std::string_view, const util::Regex*>, util::language_codes.size()>;
const SecondPersonPatterns& second_person_patterns();
// The pattern of a language code (the first entry with that code); nullptr for another code.
const util::Regex* second_person_pattern(std::string_view code);
// The text of the second-person pattern of a language, as it is compiled.
std::string second_person_pattern_text(std::string_view code);

// The first three non-empty trimmed lines, joined with a space, open with a greeting word.
bool opens_with_greeting(std::string_view text);
// Some question sentence of the text is not a stock heading ("Des questions ?").
bool has_real_question(std::string_view text);
// The text reads like an error message copied from a program.
bool looks_like_error(std::string_view text);

// Lines between line feeds, a carriage return before a line feed dropped, a final line feed
// ending the last line without adding an empty one.
std::vector<std::string_view> text_lines(std::string_view text);
// The lines of the text that are not empty once trimmed.
std::size_t non_blank_line_count(std::string_view text);
// Maximal runs of non-white-space characters.
std::size_t word_count(std::string_view text);

}  // namespace lumova::actions
