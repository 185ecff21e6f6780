/*
 * Recognises kinds of text with fixed regular expressions, and combines them into verdicts such as
 * a greeting, a real question or a copied error message. Each named pattern is compiled alone when
 * its accessor first asks for it, while the second-person patterns are assembled from word lists
 * and compiled together. Both sets are kept in static storage, so the references and pointers
 * handed out stay valid while the program runs. The predicates need no set-up call, since the
 * patterns they use compile themselves on demand.
 */
#include "actions/text_kinds.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/text.hpp"

namespace lumova::actions {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kErrorMaxChars = 4000;
constexpr std::size_t kErrorMaxWords = 80;
constexpr std::size_t kErrorMaxLines = 12;
constexpr std::size_t kErrorShortWords = 30;

// These pieces wrap a word list so that only whole words match: a separator or an end of the text
// must stand on both sides. For French the result has the shape
// (?:^|sep)(?:(?:tu|te|...)(?:$|sep)|t['’]), so "tu viens" matches but "tutoyer" does not.
constexpr std::string_view kSecondPersonStart = R"re((?i)(?:^|[\s,.;:!?¿¡(])(?:(?:)re";
constexpr std::string_view kSecondPersonMiddle = R"re()(?:$|[\s,.;:!?)]))re";
constexpr std::string_view kSecondPersonEnd = ")";

struct SecondPersonWords {
    std::string_view code;
    std::string_view alternatives;
    // Appended after the closing boundary, so it must bring its own leading bar. No separator is
    // needed behind it, which lets "t'envoyer" match. An empty value adds no alternative.
    std::string_view elided;
};
constexpr std::array<SecondPersonWords, util::language_codes.size()> kSecondPersonWords = {{
    {"fr", "tu|te|toi|ton|ta|tes|vous|votre|vos|on", "|t['’]"},
    {"en", "you|your|u", ""},
    {"de", R"re(du|dir|dich|dein\w*|sie|ihnen|ihr|euch|euer)re", ""},
    {"es", "tú|tu|te|ti|usted|ustedes|vosotros|os|puedes|podrías|podéis|puede|podría", ""},
    {"it", "tu|ti|te|voi|vi|lei|puoi|potresti|potete|potrebbe", ""},
    {"nl", "je|jij|jou|jouw|u|uw|jullie|kun|kunt", ""},
    {"pt", "você|vocês|tu|te|o senhor|a senhora|pode|podes|poderia", ""},
    {"pl", "ty|ci|cię|ciebie|pan|pani|państwo|możesz|mógłbyś|mogłabyś|możecie", ""},
}};
static_assert(util::one_row_per_language(kSecondPersonWords),
              "one row of second-person words per language, in the order of util::language_codes");

std::size_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < text_kind_pattern_sources.size(); ++i)
        if (text_kind_pattern_sources[i].name == name) return i;
    return text_kind_pattern_sources.size();
}

// Each pattern compiled on its own first use, safely against concurrent first users.
const util::Regex& compiled(std::size_t index) {
    // One flag per pattern, so threads compiling different patterns do not wait for each other. If
    // the Regex constructor throws, call_once leaves the flag unset and the next caller tries
    // again. The index must be below text_kind_pattern_count.
    static std::array<std::once_flag, text_kind_pattern_count> once;
    static std::array<std::unique_ptr<util::Regex>, text_kind_pattern_count> patterns;
    std::call_once(once[index], [&] {
        patterns[index] = std::make_unique<util::Regex>(text_kind_pattern_sources[index].text,
                                                        text_kind_regex_options());
    });
    return *patterns[index];
}

// The name must exist in the table, because the index goes to compiled without a check;
// text_kind_pattern is the entry for names that may be unknown.
const util::Regex& named(std::string_view name) { return compiled(index_of(name)); }

}  // namespace

// Unicode classes make \w and \s cover accented letters and non-ASCII spaces. With dollar_endonly,
// "$" does not match before a final line feed, yet "you\n" still matches the English word list
// because \s accepts the line feed.
util::RegexOptions text_kind_regex_options() {
    util::RegexOptions options;
    options.ucp = true;
    options.dollar_endonly = true;
    return options;
}

const util::Regex& quoted_reply_pattern() {
    // The static reference keeps the result of the name search, so index_of runs once per
    // accessor; the accessors below work the same way.
    static const util::Regex& re = named("quoted_reply_pattern");
    return re;
}
const util::Regex& greeting_pattern() {
    static const util::Regex& re = named("greeting_pattern");
    return re;
}
const util::Regex& relay_pattern() {
    static const util::Regex& re = named("relay_pattern");
    return re;
}
const util::Regex& let_me_know_pattern() {
    static const util::Regex& re = named("let_me_know_pattern");
    return re;
}
const util::Regex& sequence_words_pattern() {
    static const util::Regex& re = named("sequence_words_pattern");
    return re;
}
const util::Regex& numbered_items_pattern() {
    static const util::Regex& re = named("numbered_items_pattern");
    return re;
}
const util::Regex& sentence_words_pattern() {
    static const util::Regex& re = named("sentence_words_pattern");
    return re;
}
const util::Regex& document_heading_pattern() {
    static const util::Regex& re = named("document_heading_pattern");
    return re;
}
const util::Regex& contract_article_pattern() {
    static const util::Regex& re = named("contract_article_pattern");
    return re;
}
const util::Regex& contract_title_pattern() {
    static const util::Regex& re = named("contract_title_pattern");
    return re;
}
const util::Regex& contract_terms_pattern() {
    static const util::Regex& re = named("contract_terms_pattern");
    return re;
}
const util::Regex& automated_message_pattern() {
    static const util::Regex& re = named("automated_message_pattern");
    return re;
}
const util::Regex& mention_pattern() {
    static const util::Regex& re = named("mention_pattern");
    return re;
}
const util::Regex& request_pattern() {
    static const util::Regex& re = named("request_pattern");
    return re;
}
const util::Regex& question_sentence_pattern() {
    static const util::Regex& re = named("question_sentence_pattern");
    return re;
}
const util::Regex& stock_question_pattern() {
    static const util::Regex& re = named("stock_question_pattern");
    return re;
}
const util::Regex& console_error_pattern() {
    static const util::Regex& re = named("console_error_pattern");
    return re;
}
const util::Regex& first_person_pattern() {
    static const util::Regex& re = named("first_person_pattern");
    return re;
}
const util::Regex& error_word_pattern() {
    static const util::Regex& re = named("error_word_pattern");
    return re;
}
const util::Regex& error_advice_pattern() {
    static const util::Regex& re = named("error_advice_pattern");
    return re;
}
const util::Regex& technical_name_pattern() {
    static const util::Regex& re = named("technical_name_pattern");
    return re;
}

const util::Regex* text_kind_pattern(std::string_view name) {
    std::size_t index = index_of(name);
    if (index == text_kind_pattern_sources.size()) return nullptr;
    return &compiled(index);
}

std::string second_person_pattern_text(std::string_view code) {
    for (const SecondPersonWords& words : kSecondPersonWords) {
        if (words.code != code) continue;
        std::string text(kSecondPersonStart);
        text.append(words.alternatives);
        text.append(kSecondPersonMiddle);
        text.append(words.elided);
        text.append(kSecondPersonEnd);
        return text;
    }
    return {};
}

const SecondPersonPatterns& second_person_patterns() {
    // Built together, the first time one is needed.
    static const SecondPersonPatterns patterns = [] {
        // Static, so the Regex objects outlive the lambda: the returned table holds bare pointers
        // to them and owns nothing.
        static std::array<std::unique_ptr<util::Regex>, kSecondPersonWords.size()> owned;
        SecondPersonPatterns out;
        for (std::size_t i = 0; i < kSecondPersonWords.size(); ++i) {
            owned[i] = std::make_unique<util::Regex>(
                second_person_pattern_text(kSecondPersonWords[i].code), text_kind_regex_options());
            out[i] = {kSecondPersonWords[i].code, owned[i].get()};
        }
        return out;
    }();
    return patterns;
}

const util::Regex* second_person_pattern(std::string_view code) {
    for (const auto& [c, re] : second_person_patterns())
        if (c == code) return re;
    return nullptr;
}

// The views point into the caller's text and are valid only as long as it is. "a\r\n\nb\r" gives
// "a", "" and "b\r": the last piece has no line feed, so its carriage return stays. An empty text
// gives no lines.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::size_t non_blank_line_count(std::string_view text) {
    std::size_t n = 0;
    for (std::string_view line : text_lines(text))
        if (!util::is_blank(line)) ++n;
    return n;
}

std::size_t word_count(std::string_view text) { return util::count_words(text); }

// Joining lets the pattern see a greeting whose name stands on a later line: "Bonjour\n\nMarie,"
// becomes "Bonjour Marie,". Blank lines are skipped without counting towards the three.
bool opens_with_greeting(std::string_view text) {
    std::string joined;
    std::size_t taken = 0;
    for (std::string_view line : text_lines(text)) {
        std::string_view trimmed = util::trim(line);
        if (trimmed.empty()) continue;
        if (taken) joined.push_back(' ');
        joined.append(trimmed);
        if (++taken == 3) break;
    }
    return greeting_pattern().is_match(joined);
}

bool has_real_question(std::string_view text) {
    bool real = false;
    question_sentence_pattern().for_each(text, [&](const util::Match& m) {
        std::string_view question = util::trim_end(m.str());
        while (!question.empty() && question.back() == '?') question.remove_suffix(1);
        if (!stock_question_pattern().is_match(question)) {
            real = true;
            return false;
        }
        return true;
    });
    return real;
}

// A cascade in which the first decisive test returns. Length and greeting come first and reject
// even a console error; a console error is then accepted whatever its word or line count. Anything
// else must be short, not in the first person, and contain an error word.
bool looks_like_error(std::string_view text) {
    std::string_view t = util::trim(text);
    if (util::scalar_count(t) > kErrorMaxChars) return false;
    if (opens_with_greeting(t)) return false;
    if (console_error_pattern().is_match(t)) return true;
    std::size_t words = word_count(t);
    if (words > kErrorMaxWords) return false;
    if (non_blank_line_count(t) > kErrorMaxLines) return false;
    if (first_person_pattern().is_match(t)) return false;
    if (!error_word_pattern().is_match(t)) return false;
    if (error_advice_pattern().is_match(t)) return true;
    if (technical_name_pattern().is_match(t)) return true;
    // Stops counting once a second failure word is found.
    std::size_t failures = 0;
    error_word_pattern().for_each(t, [&](const util::Match&) { return ++failures < 2; });
    if (failures < 2) return false;
    // With two error words but neither advice nor a technical name, 25 words are accepted and 40
    // are refused, although 40 is under the general limit of 80.
    return words <= kErrorShortWords;
}

}  // namespace lumova::actions
