/*
 * Walks lines from the front and passes over those that look like contact details. Each line loses
 * its leading bullets, then rest_of drops leading punctuation for the telephone and postal tests,
 * while the address-word and name tests use the whole line. The cursor carries the position
 * between calls, and returned views point into the caller's text, which must outlive them.
 */
#include "actions/contact_lines.hpp"

#include <algorithm>
#include <vector>

#include "actions/text_kinds.hpp"
#include "util/text.hpp"

namespace lumova::actions {
namespace {

// "2024-2025" has eight digits and so is not taken for a telephone number.
constexpr std::size_t kPhoneMinDigits = 9;
constexpr std::size_t kNameMaxWords = 3;

// Bullets are removed only while they touch: "**Note" gives "Note", but "- * Note" keeps its star.
// A line of bullets alone becomes empty.
std::string_view strip_bullets(std::string_view line) {
    std::string_view t = util::trim(line);
    while (true) {
        if (t.starts_with('*') || t.starts_with('-')) {
            t.remove_prefix(1);
        } else if (t.starts_with("\u2022")) {
            t.remove_prefix(std::string_view("\u2022").size());
        } else {
            break;
        }
    }
    return util::trim(t);
}

// From the first letter, digit or "+".
std::string_view rest_of(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = pos;
        char32_t c = util::decode_char(line, pos);
        if (c == '+' || util::is_letter(c) || util::is_numeric(c)) return line.substr(start);
    }
    return {};
}

// One character outside digits and the listed punctuation rules the line out, however many digits
// it has.
bool is_phone(std::string_view rest) {
    std::size_t digits = 0;
    for (char c : rest) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (std::string_view(" +.-()").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return digits >= kPhoneMinDigits;
}

bool is_address_word(std::string_view word) {
    if (word.find('@') != std::string_view::npos) return true;
    return word.size() >= 4 && (word.starts_with("http") || word.starts_with("www."));
}

bool starts_upper(std::string_view word) {
    std::size_t pos = 0;
    char32_t c = util::decode_char(word, pos);
    return (c >= 'A' && c <= 'Z') || util::is_uppercase(c);
}

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Built once, on first call. The five-digit branch is anchored, so it needs the text from rest_of:
// "(75001 Paris" is tested as "75001 Paris".
const util::Regex& postal_address_pattern() {
    static const util::Regex re(
        // "av." ends with its full stop, so no word boundary after it ("12 av. Victor Hugo").
        R"re((?i)^\d{5}\s+\S|\b(rue|allée|allee|avenue|boulevard|bd|chemin|impasse|place|route|quai|cours|lieu-dit|bp|cedex)\b|\bav\.)re",
        text_kind_regex_options());
    return re;
}

std::optional<std::string_view> next_contact_line(ContactLineCursor& cursor) {
    while (!cursor.rest.empty()) {
        std::string_view line = strip_bullets(cursor.rest.front());
        // Advanced before the tests, so skipped lines are not examined again and the returned line
        // is not given twice.
        cursor.rest = cursor.rest.subspan(1);
        if (line.empty()) continue;
        std::vector<std::string_view> words = util::split_whitespace(line);
        std::string_view rest = rest_of(line);
        bool phone = is_phone(rest);
        bool address = postal_address_pattern().is_match(rest);
        if (std::all_of(words.begin(), words.end(), is_address_word)) continue;
        if (phone || address) continue;
        // "Jean Dupont" is skipped as a name; "Salle B12" is kept because of its digits.
        if (words.size() <= kNameMaxWords &&
            std::all_of(words.begin(), words.end(), starts_upper) && !has_ascii_digit(line))
            continue;
        return line;
    }
    return std::nullopt;
}

}  // namespace lumova::actions
