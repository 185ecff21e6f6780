/*
 * Finds dates whose written weekday does not match the calendar and words the possible
 * corrections. check_weekdays gives each such date two ways out: keep the date and change the
 * weekday, or keep the weekday and move to the nearest date that has it. rewrite_date_text
 * produces both in the style of the original text. carry_date_fixes then takes the fixes found in
 * a source text over to an answer written from it, pairing them by calendar date. Texts to replace
 * stay in the language of the mention, while reasons use the interface language.
 */
#include "detect/date_fixes.hpp"

#include <fmt/format.h>

#include <map>

#include "detect/chars.hpp"
#include "util/text.hpp"

namespace lumova::detect {

namespace {

// The offset, in days, from a date with weekday `from` to the nearest date with weekday `to`:
// 1 to 3 days forward or 1 to 3 back (the two candidates lie 7 days apart).
int nearest_weekday_offset(int from, int to) {
    // The second modulo is needed because % keeps the sign in C++: from 6 to 1 gives -5, then 2,
    // so two days forward. From 1 to 6 gives 5, which becomes two days back.
    const int m = ((to - from) % 7 + 7) % 7;
    return m <= 3 ? m : m - 7;
}

// Decoding moves pos past the whole first character, so an accented or non-Latin initial of
// several bytes is replaced in full.
std::string with_first_upper(std::string_view text) {
    std::size_t pos = 0;
    if (text.empty()) return {};
    const char32_t first = util::decode_char(text, pos);
    std::string out = util::encode_utf8(util::upper_char(first));
    out.append(text.substr(pos));
    return out;
}

bool starts_upper(std::string_view text) {
    std::size_t pos = 0;
    return !text.empty() && util::is_uppercase(util::decode_char(text, pos));
}

// Where the weekday written first in a date text ends: its first white space (a no-break space
// included), or npos.
std::size_t first_white_space(std::string_view text) {
    // decode_char advances pos, so the start of the character is kept in `at` to be returned.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (util::is_white_space(util::decode_char(text, pos))) return at;
    }
    return std::string_view::npos;
}

// The first occurrence of a day number at or after `from` that stands alone: the "20" of
// "2025-03-20" is the day, not the start of the year.
std::size_t find_day(std::string_view text, std::string_view day, std::size_t from) {
    // A hit inside a longer number is passed over and the search resumes one byte further: "2" in
    // "12/2" is found at the end, not within "12". At either end of the text the neighbour reads
    // as 0, which is no digit.
    for (std::size_t at = text.find(day, from); at != std::string_view::npos;
         at = text.find(day, at + 1))
        if (!is_ascii_digit(char_before(text, at)) &&
            !is_ascii_digit(char_at(text, at + day.size())))
            return at;
    return std::string_view::npos;
}

std::string two_digits(unsigned n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

}  // namespace

// The date field is left out of the JSON; it serves carry_date_fixes, which pairs fixes by it. The
// ordered type keeps the keys in the order they are set here.
void to_json(nlohmann::ordered_json& json, const DateFix& fix) {
    json = nlohmann::ordered_json::object();
    json["from"] = fix.from;
    json["to"] = fix.to;
    json["alternative"] = fix.alternative;
    json["reason"] = fix.reason;
}

nlohmann::ordered_json date_fix_json(const DateFix& fix) {
    nlohmann::ordered_json json;
    to_json(json, fix);
    return json;
}

// Needs no translation table: the messages are already French, so only their placeholders are
// filled.
DateWording french_date_wording() {
    return DateWording{
        .ui_language = [] { return std::string("fr"); },
        .translate_with_args =
            [](std::string_view message, std::span<const WordingArg> args) {
                std::string out(message);
                for (const auto& [name, value] : args)
                    out = util::replace_all(out, "{" + std::string(name) + "}", value);
                return out;
            },
    };
}

// Writes `date` the way the mention was written. Within the same month the original text is edited
// in place, which keeps its wording and spacing; a numeric date or a change of month or year is
// built anew. `weekday` must be the weekday of `date` and a valid index into the weekday names.
std::string rewrite_date_text(const DateMention& mention, Date date, int weekday) {
    const unsigned day = static_cast<unsigned>(date.day());
    // An ISO date keeps its two-digit day: "2026-04-2" or "2026-04-1er" is no date any more.
    const std::string day_text = mention.iso ? two_digits(day)
                                 : (mention.language == "fr" && day == 1 && !mention.numeric)
                                     ? "1er"
                                     : std::to_string(day);

    std::string name;
    if (mention.weekday_text) {
        // The name comes from the mention's own language and follows the capital, or lack of one,
        // of the word it replaces.
        name = std::string(
            language_words(mention.language).weekdays[static_cast<std::size_t>(weekday)]);
        if (starts_upper(*mention.weekday_text)) name = with_first_upper(name);
    }

    const bool same_month =
        date.year() == mention.date.year() && date.month() == mention.date.month();
    // Editing in place touches only the weekday and the day, so it would leave a wrong month or
    // year once either changes.
    if (same_month && !mention.numeric) {
        std::string out = mention.date_text;
        if (mention.weekday_text) {
            if (auto at = out.find(*mention.weekday_text); at != std::string::npos)
                out.replace(at, mention.weekday_text->size(), name);
        }
        if (mention.day_text) {
            // Looked up in the text as already changed, since the new weekday name may differ in
            // length from the old one. The day is then searched for only after the weekday.
            const std::size_t from = mention.weekday_text ? first_white_space(out) : 0;
            if (from != std::string::npos) {
                if (auto at = find_day(out, *mention.day_text, from); at != std::string::npos)
                    out.replace(at, mention.day_text->size(), day_text);
            }
        }
        return out;
    }

    std::string out = mention.weekday_text ? name + " " : std::string();
    if (mention.numeric) {
        std::string digits = std::to_string(day);
        // Keeps the width of the written day: with "05" the 3rd becomes "03", with "5" it becomes
        // "3", and the 12th is never shortened.
        const std::size_t width = mention.day_text ? mention.day_text->size() : 1;
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        out += digits + "/" + two_digits(static_cast<unsigned>(date.month()));
        if (mention.year_written) out += "/" + std::to_string(static_cast<int>(date.year()));
    } else if (mention.iso) {
        // An ISO date gets here only when the month or year changes, and it is written with its
        // year in full.
        out += fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                           static_cast<unsigned>(date.month()), day);
    } else {
        out += format_day_month(mention.language, date, mention.year_written);
    }
    return out;
}

std::vector<DateFix> check_weekdays(std::string_view text, Date today, const DateWording& wording) {
    return check_weekdays(find_dates(text, today, wording.ui_language()), wording);
}

// "mercredi 31 mars 2025" falls on a Monday, so `to` is "lundi 31 mars 2025". Wednesday is two
// days after Monday, so the alternative is 2 April, which changes month and is built anew.
// Mentions without a weekday, or with the right one, give no fix.
std::vector<DateFix> check_weekdays(std::span<const DateMention> mentions,
                                    const DateWording& wording) {
    std::vector<DateFix> fixes;
    std::string ui;  // read once, when the first reason is worded
    for (const auto& mention : mentions) {
        if (!mention.weekday) continue;
        const int r = weekday_number(mention.date);
        const int w = *mention.weekday;
        if (w == r) continue;
        if (ui.empty()) ui = wording.ui_language();
        DateFix fix;
        fix.from = mention.date_text;
        fix.to = rewrite_date_text(mention, mention.date, r);
        // The offset runs from the real weekday to the written one, so the moved date truly falls
        // on the weekday passed along with it.
        fix.alternative =
            rewrite_date_text(mention, add_days(mention.date, nearest_weekday_offset(r, w)), w);
        const std::string date = format_day_month(ui, mention.date, mention.year_written);
        const std::string_view weekday = language_words(ui).weekdays[static_cast<std::size_t>(r)];
        const WordingArg args[] = {{"date", date}, {"weekday", weekday}};
        fix.reason = wording.translate_with_args("le {date} est un {weekday}", args);
        fix.date = mention.date;
        // The same written text is reported once, with the first fix found, even when it occurs
        // several times.
        bool seen = false;
        for (const auto& f : fixes) seen = seen || f.from == fix.from;
        if (!seen) fixes.push_back(std::move(fix));
    }
    return fixes;
}

// Returns exactly one entry per source fix, in the same order. Nothing: the answer already has a
// fix for that date. Left: the answer does not mention the date, or the source weekday cannot be
// found again, and the source fix is handed back unchanged. Carried: a new fix worded for the
// answer's own text.
std::vector<CarriedFix> carry_date_fixes(std::span<const DateFix> source_fixes,
                                         std::span<const DateFix> answer_fixes,
                                         std::string_view source_text, Date today,
                                         std::span<const DateMention> answer_mentions,
                                         const DateWording& wording) {
    std::vector<CarriedFix> out;
    // Filled on first need, so the source is searched at most once per language, and not at all
    // when every fix is covered.
    std::map<std::string, std::vector<DateMention>> source_mentions;  // by UI language
    for (const auto& x : source_fixes) {
        bool covered = false;
        for (const auto& a : answer_fixes) covered = covered || a.date == x.date;
        if (covered) {
            out.push_back({CarryKind::Nothing, {}});
            continue;
        }
        const std::string ui = wording.ui_language();
        auto found = source_mentions.find(ui);
        if (found == source_mentions.end())
            found = source_mentions.emplace(ui, find_dates(source_text, today, ui)).first;
        // A DateFix does not hold the weekday that was written, so it is recovered from the source
        // mention with the same text. This needs the source text and `today` that the fixes were
        // made from; otherwise the text may not be found and the fix ends as Left.
        std::optional<int> s;
        for (const auto& m : found->second)
            if (m.date_text == x.from) {
                s = m.weekday;
                break;
            }
        // Points into answer_mentions, so nothing is copied. The first mention of the date is
        // used.
        const DateMention* target = nullptr;
        for (const auto& m : answer_mentions)
            if (m.date == x.date) {
                target = &m;
                break;
            }
        if (!target || !s) {
            out.push_back({CarryKind::Left, x});
            continue;
        }
        DateFix fix;
        fix.from = target->date_text;
        // `to` equals `from`: the answer's date stands as written, and only the alternative
        // proposes a change.
        fix.to = target->date_text;
        const Date moved = add_days(x.date, nearest_weekday_offset(weekday_number(x.date), *s));
        // Follows the style of the answer, not the source: a weekday appears in the alternative
        // only if the answer wrote one.
        fix.alternative = rewrite_date_text(*target, moved, *s);
        const WordingArg args[] = {{"reason", x.reason}, {"text", x.from}};
        fix.reason = wording.translate_with_args("{reason} (ton texte disait « {text} »)", args);
        fix.date = x.date;
        out.push_back({CarryKind::Carried, std::move(fix)});
    }
    return out;
}

}  // namespace lumova::detect
