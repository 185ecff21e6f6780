/*
 * Compares a finished answer with the user's text, looking for weekdays that do not fit their
 * dates and for contact lines that were dropped, and supplies the names and word counts used for
 * telemetry. The answer is only read: findings go back as fixes, messages or lines for the caller
 * to send. The contact check runs through cursors that hand out one item per call, and it folds
 * both the line and the answer so that accents do not count as a difference.
 */
#include "commands/run/checks.hpp"

#include <algorithm>
#include <array>

#include "actions/contact_lines.hpp"
#include "actions/digits.hpp"
#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "util/text.hpp"

namespace lumova::commands::run {

std::string skill_label(const std::optional<std::string>& skill_id, const skills::Skill* found) {
    if (!skill_id) return "demande_libre";
    if (found != nullptr && found->telemetry_label) return *found->telemetry_label;
    return "autre";
}

std::string_view mission_of(std::string_view label) {
    // The registry is immutable and kept for the process, so its texts outlive the answer.
    static const skills::SkillListHandle skills = skills::load_skills();
    for (const skills::Skill& skill : *skills)
        if (skill.telemetry_label == label && skill.mission) return *skill.mission;
    return "autre";
}

std::size_t count_words(std::string_view text) { return util::split_whitespace(text).size(); }

detect::DateWording ui_date_wording() {
    detect::DateWording w;
    // The language is asked for at each call and not stored here, so the wording follows the
    // current UI language.
    w.ui_language = [] { return std::string(i18n::ui_language()); };
    w.translate_with_args = [](std::string_view message, std::span<const detect::WordingArg> args) {
        return i18n::translate_with_args(message, args);
    };
    return w;
}

DateChecks check_answer_dates(std::string_view answer, std::string_view text, detect::Date today) {
    const auto wording = ui_date_wording();
    DateChecks out;
    // The answer's dates, found once: its own fixes and the carried ones both come from them.
    const auto mentions = detect::find_dates(answer, today, wording.ui_language());
    out.fixes = detect::check_weekdays(mentions, wording);
    const std::vector<detect::DateFix> own = out.fixes;  // the answer's own, for comparison
    // The user's text is checked separately, so that its wrong weekdays can be matched with the
    // dates the answer took over.
    const auto source = detect::check_weekdays(text, today, wording);
    for (auto& item : detect::carry_date_fixes(source, own, text, today, mentions, wording)) {
        if (item.kind == detect::CarryKind::Carried) {
            // One fix per written date: a carried fix is skipped when the list already has one
            // with the same `from`, be it the answer's own or one carried before it.
            const bool seen = std::ranges::any_of(
                out.fixes, [&](const detect::DateFix& f) { return f.from == item.fix.from; });
            if (!seen) out.fixes.push_back(std::move(item.fix));
        } else if (item.kind == detect::CarryKind::Left) {
            out.messages.push_back(
                i18n::translate_with_args("dans le texte d'origine, « {text} » : {reason}.",
                                          {{"text", item.fix.from}, {"reason", item.fix.reason}}));
        }
    }
    return out;
}

LineTokenCursor line_tokens(std::string_view line) {
    // Converted to UTF-32 so that positions and the length limits of 3 and 5 count characters and
    // not bytes.
    return LineTokenCursor{util::to_u32(util::fold_accents(line)), 0};
}

std::optional<std::string> next_line_token(LineTokenCursor& c) {
    const auto& s = c.folded;
    while (c.pos < s.size()) {
        while (c.pos < s.size() && !util::is_alphanumeric(s[c.pos])) ++c.pos;
        const std::size_t start = c.pos;
        while (c.pos < s.size() && util::is_alphanumeric(s[c.pos])) ++c.pos;
        // The first skip stops at a token or at the end, so an empty piece here means that the
        // line is used up.
        if (start == c.pos) break;
        const std::u32string_view piece(s.data() + start, c.pos - start);
        const bool digit =
            std::ranges::any_of(piece, [](char32_t ch) { return ch >= U'0' && ch <= U'9'; });
        // "tel" is dropped as too short, but "06" stays because of its digits. "b12" gives "12",
        // and "dupont" gives "dupon".
        if (piece.size() <= 3 && !digit) continue;
        if (digit) return actions::keep_digits(util::from_u32(piece));
        return util::from_u32(piece.substr(0, 5));
    }
    return std::nullopt;
}

MissingLineCursor missing_lines(std::vector<std::string> contact_lines, std::string_view answer) {
    return MissingLineCursor{std::move(contact_lines), util::fold_accents(answer), 0};
}

std::optional<std::string> next_missing_line(MissingLineCursor& c) {
    while (c.index < c.lines.size()) {
        // The index moves on before the test, so the next call continues with the following line
        // whatever the result was.
        const std::string& line = c.lines[c.index++];
        auto tokens = line_tokens(line);
        bool any = false, present = false;
        while (auto t = next_line_token(tokens)) {
            any = true;
            // A substring search, so the stem "dupon" is also found in "dupont". One token found
            // is enough to count the line as kept.
            if (c.reference.find(*t) != std::string::npos) {
                present = true;
                break;
            }
        }
        // A line that yields no token, such as one made of short words only, cannot be judged and
        // is not reported.
        if (any && !present) return line;
    }
    return std::nullopt;
}

std::vector<std::string> missing_contact_lines(std::string_view text, std::string_view answer) {
    std::vector<std::string_view> body;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Reading ends at the first closing line, so neither that line nor what follows it is
        // searched for contact lines.
        if (skills::is_closing_line(line)) break;
        body.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::vector<std::string> contact;
    actions::ContactLineCursor cursor{body};
    while (auto line = actions::next_contact_line(cursor)) contact.emplace_back(*line);
    std::vector<std::string> missing;
    // A single contact line is not taken as a contact block, so nothing is reported for it.
    if (contact.size() < 2) return missing;
    auto m = missing_lines(std::move(contact), answer);
    while (auto line = next_missing_line(m)) missing.push_back(std::move(*line));
    return missing;
}

}  // namespace lumova::commands::run
