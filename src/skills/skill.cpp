/*
 * Reads a skill definition text into a Skill. parse_skill_file cuts the text into front matter and
 * body, then looks up each key separately with front_matter_value, so the order of the keys does
 * not matter. The small converters above it turn the optional strings into flags, numbers and
 * lists. Apart from `name` and `title`, a missing or unreadable value does not reject the skill:
 * the field ends up false, none, empty or at its default.
 */
#include "skills/skill.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "skills/lines.hpp"
#include "util/text.hpp"

namespace lumova::skills {
namespace {

constexpr std::string_view kOpening = "---\n";
constexpr std::string_view kClosing = "\n---\n";
// The leading newline is part of the marker, so a marker on the very first line of the body is not
// recognised.
constexpr std::string_view kLocalMarker = "\n<!-- local -->\n";
constexpr std::size_t kMaxDerivedRules = 6;

// Compares with the exact text "true": "True", "yes" and "1" all give false, as does a missing
// key.
bool flag(const std::optional<std::string>& value) { return value && *value == "true"; }

template <typename T>
std::optional<T> parse_unsigned(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    // from_chars does not accept a leading "+", so one is removed here. A second sign then fails
    // the digit test below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    T out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // A value too large for T gives none instead of wrapping: 4294967296 is refused for a 32-bit
    // field but fits a 64-bit one.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

// Plain decimal only: from_chars alone would also take "inf", "nan" and reject a leading "+".
std::optional<float> parse_temperature(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text = *value;
    std::string_view number = text;
    if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++int_digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++frac_digits;
    }
    // At least one digit is needed on either side of the point, so "5." and ".5" pass while "."
    // and "-" do not. This also guarantees that `text` is not empty when front() is called below.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != number.size()) return std::nullopt;
    // The "+" is dropped but a "-" stays, since from_chars reads a minus sign itself.
    std::string_view parse = text.front() == '+' ? text.substr(1) : text;
    float out = 0;
    auto [end, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), out);
    // The shape is already checked, so this mostly catches the range: "1e99" has a valid form but
    // does not fit a float.
    if (ec != std::errc() || end != parse.data() + parse.size() || !std::isfinite(out))
        return std::nullopt;
    return out;
}

// Treats a key given with a blank value like a missing key.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string remove_bold(std::string_view text) { return util::replace_all(text, "**", ""); }

std::vector<std::string> derive_rules(std::string_view body) {
    std::vector<std::string> rules;
    for (std::string_view line : split_lines(body)) {
        // The cap counts the rules kept, not the lines seen, so a skipped bullet does not use up a
        // place.
        if (rules.size() == kMaxDerivedRules) break;
        if (!line.starts_with("- ")) continue;
        std::string rule = remove_bold(line.substr(2));
        // Tested after the bold marks are removed, so a bullet that opens with "**Réponds
        // uniquement" is left out too.
        if (std::string_view(rule).starts_with("Réponds uniquement")) continue;
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
    for (std::string_view line : split_lines(front_matter)) {
        // The length test makes the two index reads below valid. A bare "ask:" is too short to
        // match and gives none, whereas "ask: " can give an empty string.
        if (line.size() < key.size() + 2 || !line.starts_with(key)) continue;
        // Requiring the colon right after the key keeps keys with a common prefix apart: a search
        // for "output" passes over an "output_size: digest" line.
        if (line[key.size()] != ':' || line[key.size() + 1] != ' ') continue;
        return std::string(util::trim(line.substr(key.size() + 2)));
    }
    return std::nullopt;
}

std::vector<std::string> split_list_value(std::string_view value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The last piece sets `start` to size + 1, which ends the loop. "a||b|" walks four pieces, two
    // of them empty, and returns "a" and "b".
    while (start <= value.size()) {
        std::size_t end = value.find('|', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view piece = util::trim(value.substr(start, end - start));
        if (!piece.empty()) items.emplace_back(piece);
        start = end + 1;
    }
    return items;
}

std::optional<Skill> parse_skill_file(std::string_view text) {
    if (!text.starts_with(kOpening)) return std::nullopt;
    // The search starts after the opening line, so the opening's own newline cannot serve as the
    // start of the closing marker.
    std::size_t close = text.find(kClosing, kOpening.size());
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view front = text.substr(kOpening.size(), close - kOpening.size());
    std::string_view body = text.substr(close + kClosing.size());

    Skill skill;
    auto name = front_matter_value(front, "name");
    if (!name) return std::nullopt;
    auto title = front_matter_value(front, "title");
    if (!title) return std::nullopt;
    skill.name = std::move(*name);
    skill.title = std::move(*title);
    skill.description = front_matter_value(front, "description").value_or("");
    // Comparing an absent value with a string gives false, so a missing key needs no separate test
    // here or in the similar lines below.
    skill.needs_text = front_matter_value(front, "input") == "selection";
    skill.ask = front_matter_value(front, "ask");
    skill.show_diff = flag(front_matter_value(front, "show_diff"));
    skill.new_text = front_matter_value(front, "output") == "new";
    if (auto choices = front_matter_value(front, "choices"))
        skill.choices = split_list_value(*choices);
    skill.remember_choice = flag(front_matter_value(front, "remember_choice"));
    skill.choices_shown = parse_unsigned<std::uint64_t>(front_matter_value(front, "choices_shown"));
    auto summary = front_matter_value(front, "summary");
    skill.prefer_remote = flag(front_matter_value(front, "prefer_remote"));
    skill.local_score = parse_unsigned<std::uint32_t>(front_matter_value(front, "local_score"));
    skill.detect_register = flag(front_matter_value(front, "detect_register"));
    skill.check_dates = flag(front_matter_value(front, "check_dates"));
    skill.user_language = front_matter_value(front, "language") == "user";

    std::size_t marker = body.find(kLocalMarker);
    if (marker == std::string_view::npos) {
        skill.prompt = std::string(util::trim(body));
    } else {
        skill.prompt = std::string(util::trim(body.substr(0, marker)));
        std::string_view local = util::trim(body.substr(marker + kLocalMarker.size()));
        // A marker followed by nothing but blanks leaves local_prompt none, not an empty prompt.
        if (!local.empty()) skill.local_prompt = std::string(local);
    }
    // A summary that is present but blank gives no rules, as deriving is reserved for a missing
    // key. Deriving scans the whole body, so bullets of the local variant can also count while
    // fewer than six are kept.
    skill.rules = summary ? split_list_value(*summary) : derive_rules(body);

    skill.local_temperature = parse_temperature(front_matter_value(front, "local_temperature"));
    skill.temperature = parse_temperature(front_matter_value(front, "temperature"));
    skill.local_thinking = flag(front_matter_value(front, "local_thinking"));
    skill.local_max_words =
        parse_unsigned<std::uint64_t>(front_matter_value(front, "local_max_words"));

    skill.mission = non_empty(front_matter_value(front, "mission"));
    skill.telemetry_label = non_empty(front_matter_value(front, "telemetry_label"));
    // Any other value, or none, leaves the default Rewrite.
    const auto size = front_matter_value(front, "output_size");
    if (size == "translation") skill.output_size = OutputSize::Translation;
    if (size == "digest") skill.output_size = OutputSize::Digest;
    skill.machine_report = flag(front_matter_value(front, "machine_report"));
    if (auto profile = front_matter_value(front, "profile"))
        skill.profile = split_list_value(*profile);
    skill.contact_check = flag(front_matter_value(front, "contact_check"));
    skill.whole_text = flag(front_matter_value(front, "whole_text"));
    skill.copy_text = flag(front_matter_value(front, "copy_text"));
    return skill;
}

bool has_profile(const Skill& skill, std::string_view block) {
    return std::ranges::find(skill.profile, block) != skill.profile.end();
}

Skill clone_skill(const Skill& skill) { return skill; }

}  // namespace lumova::skills
