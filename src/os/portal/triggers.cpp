/*
 * Translates shortcuts in both directions between the settings' accelerators and the desktop's
 * trigger text. accelerator_to_trigger rewrites token by token and accepts any input, while
 * trigger_to_accelerator reads free-form descriptions and gives nullopt for whatever it cannot
 * fully interpret. "Ctrl+Alt+K" goes out as "CTRL+ALT+k", and "<Control><Alt>k" comes back as
 * "Ctrl+Alt+K".
 */
#include "os/portal/triggers.hpp"

#include <vector>

#include "util/text.hpp"

namespace lumova::os::portal {

namespace {
// Counts Unicode scalars, not bytes, so "é" is one character although it takes two bytes.
bool single_character(std::string_view token) {
    return !token.empty() && util::is_valid_utf8(token) && util::scalar_count(token) == 1;
}
}  // namespace

std::string trigger_token(std::string_view token) {
    if (single_character(token)) return util::to_lower(token);
    if (token == "Alt") return "ALT";
    if (token == "Ctrl" || token == "Control" || token == "CmdOrCtrl" ||
        token == "CommandOrControl") {
        return "CTRL";
    }
    if (token == "Shift") return "SHIFT";
    if (token == "Super") return "LOGO";
    if (token == "Space") return "space";
    // Names such as "F5" pass unchanged. The comparisons above are case-sensitive, so "ctrl" also
    // ends up here.
    return std::string(token);
}

std::string accelerator_to_trigger(std::string_view accelerator) {
    std::string out;
    std::size_t start = 0;
    // Ends after the token that has no "+" behind it. "Ctrl++" gives "Ctrl" and two empty tokens,
    // hence "CTRL++".
    while (true) {
        auto plus = accelerator.find('+', start);
        auto token = accelerator.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        out += trigger_token(token);
        if (plus == std::string_view::npos) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

std::optional<std::string> canonical_modifier(std::string_view name) {
    auto lower = util::ascii_lower(name);
    if (lower == "ctrl" || lower == "control" || lower == "primary") return "Ctrl";
    if (lower == "alt" || lower == "mod1") return "Alt";
    if (lower == "shift") return "Shift";
    if (lower == "super" || lower == "meta" || lower == "logo" || lower == "hyper") return "Super";
    return std::nullopt;
}

std::optional<std::string> trigger_to_accelerator(std::string_view description) {
    std::vector<std::string> modifiers;
    std::string_view key_text;
    // Text before the first "<" is skipped. At least one modifier is then read, and an unknown or
    // unclosed one rejects the whole description.
    if (auto lt = description.find('<'); lt != std::string_view::npos) {
        auto text = description.substr(lt);
        while (text.starts_with('<')) {
            auto gt = text.find('>', 1);
            if (gt == std::string_view::npos) return std::nullopt;
            auto m = canonical_modifier(text.substr(1, gt - 1));
            if (!m) return std::nullopt;
            modifiers.push_back(*m);
            text.remove_prefix(gt + 1);
        }
        if (text.empty()) return std::nullopt;
        key_text = text;
    } else {
        // Takes the first word containing "+": "Press Ctrl+Shift+F5" yields "Ctrl+Shift+F5".
        std::optional<std::string_view> word;
        for (auto w : util::split_whitespace(description)) {
            if (w.find('+') != std::string_view::npos) {
                word = w;
                break;
            }
        }
        if (!word) return std::nullopt;
        // The last "+" splits off the key, so "Ctrl++" leaves an empty key and is refused; "+F5"
        // fails below on its empty modifier.
        auto last = word->rfind('+');
        key_text = word->substr(last + 1);
        if (key_text.empty()) return std::nullopt;
        auto names = word->substr(0, last);
        std::size_t start = 0;
        while (true) {
            auto plus = names.find('+', start);
            auto m = canonical_modifier(names.substr(
                start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
            if (!m) return std::nullopt;
            modifiers.push_back(*m);
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
    }
    // The key: the longest beginning made of letters, digits and "_".
    std::size_t end = 0;
    std::string key;
    bool first = true;
    auto valid = util::is_valid_utf8(key_text);
    // Stops at the first other character, so "d)" gives "D". Only the first letter is raised:
    // "space" becomes "Space", the spelling trigger_token expects.
    while (valid && end < key_text.size()) {
        std::size_t pos = end;
        char32_t c = util::decode_char(key_text, pos);
        if (!(c == U'_' || util::is_alphanumeric(c))) break;
        auto piece = key_text.substr(end, pos - end);
        // Only a one-character capital: "ß" would become "SS", which no key is named.
        std::string upper = first ? util::to_upper(piece) : std::string();
        key += first && util::scalar_count(upper) == 1 ? upper : std::string(piece);
        first = false;
        end = pos;
    }
    if (key.empty()) return std::nullopt;
    std::string out;
    for (auto& m : modifiers) out += m + "+";
    return out + key;
}

}  // namespace lumova::os::portal
