/*
 * Turns accelerator text such as "Alt+K" into a set of modifier bits and one key token, or into a
 * short error. parse_accelerator() splits the text at "+", looks up each part before the last with
 * modifier_word() and tests the last with is_key_name(). That test goes from single characters
 * through fixed patterns and a table to xkbcommon's keysym names. ASCII case doesn't matter for
 * matching, yet the key is kept as typed. Nothing here changes between calls, so they may come in
 * any order.
 */
#include "shell/accelerator.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <vector>

#include "util/text.hpp"

namespace lumova::shell {

namespace {

// The word must be in upper case, because modifier_word() compares it with an upper-cased copy of
// its argument.
struct WordRow {
    std::string_view word;
    std::uint8_t modifier;
};

// Several spellings share one bit, so "Ctrl+Control+K" yields the ctrl bit alone. CMD gives super,
// whereas CMDORCTRL gives ctrl.
constexpr std::array modifier_words{
    WordRow{"ALT", modifier_alt},
    WordRow{"OPTION", modifier_alt},
    WordRow{"CTRL", modifier_ctrl},
    WordRow{"CONTROL", modifier_ctrl},
    WordRow{"CMDORCTRL", modifier_ctrl},
    WordRow{"CMDORCONTROL", modifier_ctrl},
    WordRow{"COMMANDORCTRL", modifier_ctrl},
    WordRow{"COMMANDORCONTROL", modifier_ctrl},
    WordRow{"SUPER", modifier_super},
    WordRow{"CMD", modifier_super},
    WordRow{"COMMAND", modifier_super},
    WordRow{"SHIFT", modifier_shift},
};

// Named keys of the settings form beyond the single characters and the keysym names.
constexpr std::array<std::string_view, 44> named_keys{"SPACE",
                                                      "ENTER",
                                                      "TAB",
                                                      "ESC",
                                                      "ESCAPE",
                                                      "BACKSPACE",
                                                      "DELETE",
                                                      "INSERT",
                                                      "HOME",
                                                      "END",
                                                      "PAGEUP",
                                                      "PAGEDOWN",
                                                      "UP",
                                                      "DOWN",
                                                      "LEFT",
                                                      "RIGHT",
                                                      "ARROWUP",
                                                      "ARROWDOWN",
                                                      "ARROWLEFT",
                                                      "ARROWRIGHT",
                                                      "NUMPADADD",
                                                      "NUMPADSUBTRACT",
                                                      "NUMPADMULTIPLY",
                                                      "NUMPADDIVIDE",
                                                      "NUMPADDECIMAL",
                                                      "NUMPADENTER",
                                                      "NUMPADEQUAL",
                                                      "NUMADD",
                                                      "NUMSUB",
                                                      "NUMMULT",
                                                      "NUMDIV",
                                                      "NUMDEC",
                                                      "AUDIOVOLUMEUP",
                                                      "AUDIOVOLUMEDOWN",
                                                      "AUDIOVOLUMEMUTE",
                                                      "VOLUMEUP",
                                                      "VOLUMEDOWN",
                                                      "VOLUMEMUTE",
                                                      "MEDIAPLAYPAUSE",
                                                      "MEDIASTOP",
                                                      "MEDIANEXTTRACK",
                                                      "MEDIAPREVIOUSTRACK",
                                                      "MEDIATRACKNEXT",
                                                      "MEDIATRACKPREVIOUS"};

// An empty text is not hex, so a bare prefix can't pass for a number.
bool all_hex(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Accepts the prefix followed by a number from low to high without a leading zero. For "F" with 1
// to 24, "F12" passes, "F01" and "F100" fail on their digits, and "F0" fails on the range.
bool numbered(std::string_view upper, std::string_view prefix, int low, int high) {
    if (!upper.starts_with(prefix)) return false;
    auto digits = upper.substr(prefix.size());
    // The limit of two digits also keeps n at 99 or less, so the sum below can't overflow. A lone
    // "0" is allowed, as in "NUMPAD0".
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) {
        return false;
    }
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return n >= low && n <= high;
}

bool keysym_name(std::string_view token) {
    // The numeric forms (0x…, U…) would make any hex text a key.
    if ((token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
         all_hex(token.substr(2))) ||
        (token.size() > 1 && (token[0] == 'U' || token[0] == 'u') && all_hex(token.substr(1)))) {
        return false;
    }
    // xkbcommon reads a C string, so it needs a terminated copy. An inner NUL would end the name
    // early, and "minus" followed by NUL and more text would pass as "minus".
    std::string name(token);
    if (name.find('\0') != std::string::npos) return false;
    return xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE) != XKB_KEY_NoSymbol;
}

}  // namespace

// Zero can mean "no modifier" because no row of the table carries it.
std::uint8_t modifier_word(std::string_view word) {
    auto upper = util::ascii_lower(word);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const auto& row : modifier_words) {
        if (row.word == upper) return row.modifier;
    }
    return 0;
}

bool is_key_name(std::string_view token) {
    if (token.empty()) return false;
    // A single ASCII byte is decided here for good. Space and control characters fail; "+" fails
    // because it separates tokens, but its keysym name "plus" still works through keysym_name().
    if (token.size() == 1 && static_cast<unsigned char>(token[0]) < 0x80) {
        char c = token[0];
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool punct = c > 0x20 && c < 0x7f && !alnum;
        return alnum || (punct && c != '+');
    }
    // One character of several bytes, such as "é", counts when it is a letter or a number.
    // Anything else goes on to the name checks.
    if (util::is_valid_utf8(token) && util::scalar_count(token) == 1) {
        std::size_t pos = 0;
        char32_t c = util::decode_char(token, pos);
        if (util::is_letter(c) || util::is_numeric(c)) return true;
    }
    std::string upper(token);
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper.size() == 4 && upper.starts_with("KEY") && upper[3] >= 'A' && upper[3] <= 'Z') {
        return true;
    }
    if (upper.size() == 6 && upper.starts_with("DIGIT") && upper[5] >= '0' && upper[5] <= '9') {
        return true;
    }
    // "NUMPAD7" needs its own prefix: under "NUM" the rest would be "PAD7", which is too long for
    // numbered().
    if (numbered(upper, "F", 1, 24) || numbered(upper, "NUMPAD", 0, 9) ||
        numbered(upper, "NUM", 0, 9)) {
        return true;
    }
    for (auto name : named_keys) {
        if (name == upper) return true;
    }
    return keysym_name(token);
}

// "CommandOrControl+Shift+K" gives modifiers 2 | 8 = 10 and key "K". A key alone, such as "F5", is
// accepted with modifiers 0.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // At least one token is pushed even for empty text, so an empty accelerator ends in "empty
    // token" and not in a result without a key. "Alt+" fails the same way.
    while (true) {
        auto plus = text.find('+', start);
        tokens.push_back(util::trim(text.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto token = tokens[i];
        if (token.empty()) return std::unexpected(std::string("empty token"));
        bool last = i + 1 == tokens.size();
        if (!last) {
            auto m = modifier_word(token);
            // Only the error text depends on is_key_name(): "K+Alt" reports a key before the last
            // token, a word that is neither modifier nor key reports an unknown token.
            if (m == 0) {
                return std::unexpected(is_key_name(token) ? std::string("key before the last token")
                                                          : std::string("unknown token"));
            }
            out.modifiers |= m;
            continue;
        }
        // The modifier test comes first, so "Ctrl+Shift" is refused for having no key.
        if (modifier_word(token) != 0 || !is_key_name(token)) {
            return std::unexpected(std::string("no key at the end"));
        }
        // Copied because the tokens are views into the caller's text. The typed case stays, so
        // accelerators made from "Alt+k" and "Alt+K" compare unequal.
        out.key = std::string(token);
    }
    return out;
}

}  // namespace lumova::shell
