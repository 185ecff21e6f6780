/*
 * Applies spoken layout commands to dictated text and offers small word helpers.
 * apply_spoken_format searches a lower-cased copy for each command, replaces the matching bytes in
 * the original so that its capitals survive, then tidies the result line by line. The word helpers
 * decode UTF-8 one character at a time, so accented letters count as letters and are never split.
 */
#include "dictation/format.hpp"

#include <array>

#include "util/text.hpp"

namespace lumova::dictation {

namespace {

struct SpokenCommand {
    std::string_view spoken;  // as it appears in the lower-cased text
    std::string_view replacement;
};

// Applied in this order, each on the result of the one before.
constexpr std::array kSpokenCommands{
    SpokenCommand{"point à la ligne", ".\n"},
    SpokenCommand{"nouveau paragraphe", "\n\n"},
    SpokenCommand{"retour à la ligne", "\n"},
};

// UTF-8 continuation bytes have the form 10xxxxxx, which is what the mask 0xC0 isolates.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte ranges found in the lower-cased copy can be used on the text only when both have their
// characters at the same byte offsets; otherwise a range could split a character of the text.
bool same_character_boundaries(std::string_view text, std::string_view lower) {
    // Lower-casing can change the length of a character in UTF-8, which would shift every offset
    // after it.
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i]) != is_continuation_byte(lower[i])) return false;
    }
    return true;
}

std::string apply_command(std::string text, const SpokenCommand& command) {
    const std::string lower = util::to_lower(text);
    // Without matching offsets the command is skipped and the text stays as it was, spoken words
    // included.
    if (!same_character_boundaries(text, lower)) return text;
    std::size_t found = lower.find(command.spoken);
    if (found == std::string::npos) return text;

    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (found != std::string::npos) {
        out.append(text, copied, found - copied);
        out.append(command.replacement);
        // Offsets always refer to the unmodified text and its copy, so a replacement is never
        // searched again within the same command.
        copied = found + command.spoken.size();
        found = lower.find(command.spoken, copied);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

// For example "Bonjour point à la ligne merci" becomes "Bonjour .\n merci", the line pass gives
// "Bonjour .\nmerci", and the last replacement gives "Bonjour.\nmerci".
std::string apply_spoken_format(std::string_view text) {
    std::string result(text);
    for (const SpokenCommand& command : kSpokenCommands)
        result = apply_command(std::move(result), command);

    std::string lines;
    lines.reserve(result.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = result.find('\n', start);
        const std::string_view line = std::string_view(result).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        lines += tidy_line(line);
        // The break is added only when one was found, so the number of line breaks stays the same
        // and a final one is kept.
        if (end == std::string::npos) break;
        lines += '\n';
        start = end + 1;
    }

    lines = util::replace_all(lines, "..\n", ".\n");
    lines = util::replace_all(lines, ",.", ".");
    return util::replace_all(lines, " .", ".");
}

// Only an unbroken run is stripped: "., suite" gives "suite", but ". , suite" gives ", suite",
// because the space ends the run.
std::string tidy_line(std::string_view line) {
    std::string_view rest = util::trim(line);
    std::size_t skipped = 0;
    while (skipped < rest.size() && (rest[skipped] == '.' || rest[skipped] == ',')) ++skipped;
    return std::string(util::trim_start(rest.substr(skipped)));
}

// "L'été 2024" gives "l", "été" and "2024": the apostrophe and the space both end a word.
std::vector<std::string> lowercase_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t char_start = pos;
        const char32_t c = util::decode_char(text, pos);
        if (util::is_alphanumeric(c)) {
            if (word_start == std::string_view::npos) word_start = char_start;
        } else if (word_start != std::string_view::npos) {
            words.push_back(util::to_lower(text.substr(word_start, char_start - word_start)));
            word_start = std::string_view::npos;
        }
    }
    // A word that reaches the end of the text has no separator after it to close it in the loop.
    if (word_start != std::string_view::npos)
        words.push_back(util::to_lower(text.substr(word_start)));
    return words;
}

std::string_view trim_non_alphanumeric(std::string_view text) {
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t char_start = pos;
        const char32_t c = util::decode_char(text, pos);
        if (util::is_alphanumeric(c)) {
            if (first == std::string_view::npos) first = char_start;
            // decode_char has moved pos past the character, so this is the end of the last
            // alphanumeric one, whatever its byte length.
            last_end = pos;
        }
    }
    if (first == std::string_view::npos) return text.substr(0, 0);
    return text.substr(first, last_end - first);
}

}  // namespace lumova::dictation
