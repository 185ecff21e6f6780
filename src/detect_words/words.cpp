/*
 * Turns words of a text into weekdays and parts of the day, and dates back into text, for the
 * eight languages. Both sides of a comparison go through normalize_date_text: the table words
 * once, when normalized_words is first called, and the word of the text at each lookup. A hit's
 * position in a normalised list then leads back to the value in the language_words record, so the
 * two must stay in step. Unknown codes fall back to French words, while the order of day and month
 * has its own fallback.
 */
#include "detect_words/words.hpp"

#include <string>

#include "detect_words/normalized_words.hpp"
#include "util/text.hpp"

namespace lumova::detect {

namespace {

// The accents of the eight languages; every other character stays as it is (ß, ý, ř…).
char32_t plain_letter(char32_t c) {
    // Only lower-case letters are listed, because normalize_date_text lowers the text first; a
    // capital would reach the default and stay as it is.
    switch (c) {
        case U'à':
        case U'á':
        case U'â':
        case U'ã':
        case U'ä':
        case U'ą':
            return U'a';
        case U'ç':
        case U'ć':
            return U'c';
        case U'è':
        case U'é':
        case U'ê':
        case U'ë':
        case U'ę':
            return U'e';
        case U'ì':
        case U'í':
        case U'î':
        case U'ï':
            return U'i';
        case U'ñ':
        case U'ń':
            return U'n';
        case U'ò':
        case U'ó':
        case U'ô':
        case U'õ':
        case U'ö':
            return U'o';
        case U'ù':
        case U'ú':
        case U'û':
        case U'ü':
            return U'u';
        case U'ł':
            return U'l';
        case U'ś':
            return U's';
        case U'ź':
        case U'ż':
            return U'z';
        case U'\u2019':
            return U'\'';
        default:
            return c;
    }
}

// How each language writes a day and its month ("1er mars", "3. März", "3 de marzo").
enum class DayMonthOrder : std::uint8_t { DayMonth, DayDotMonth, DayDeMonth };
struct DayMonthForm {
    std::string_view code;
    std::string_view first_day;  // the first of the month when not a plain 1
    DayMonthOrder order;
};
constexpr std::array<DayMonthForm, language_codes.size()> day_month_forms = {{
    {"fr", "1er", DayMonthOrder::DayMonth},
    {"en", "", DayMonthOrder::DayMonth},
    {"de", "", DayMonthOrder::DayDotMonth},
    {"es", "", DayMonthOrder::DayDeMonth},
    {"it", "", DayMonthOrder::DayMonth},
    {"nl", "", DayMonthOrder::DayMonth},
    {"pt", "", DayMonthOrder::DayDeMonth},
    {"pl", "", DayMonthOrder::DayMonth},
}};
static_assert(util::one_row_per_language(day_month_forms),
              "a date form for every language, in the order of util::language_codes");

// An unknown code writes French months in the plain order, without "1er".
const DayMonthForm& day_month_form(std::string_view code) {
    static constexpr DayMonthForm unknown{"", "", DayMonthOrder::DayMonth};
    for (const DayMonthForm& form : day_month_forms)
        if (form.code == code) return form;
    return unknown;
}

std::size_t language_index(std::string_view code) {
    // Starts at 1 because "fr", at 0, is also the answer for an unknown code.
    for (std::size_t i = 1; i < language_codes.size(); ++i)
        if (language_codes[i] == code) return i;
    return 0;
}

NormalizedWords build_normalized(const LanguageWords& w) {
    NormalizedWords n;
    for (std::size_t i = 0; i < 7; ++i) n.weekdays[i] = normalize_date_text(w.weekdays[i]);
    for (const auto& f : w.weekday_forms)
        n.weekday_forms.emplace_back(normalize_date_text(f.text), f.weekday);
    for (std::size_t i = 0; i < 12; ++i) {
        n.months[i] = normalize_date_text(w.months[i]);
        // The dots go first, as normalize_date_text keeps them: "janv." becomes "janv".
        n.month_abbreviations[i] =
            normalize_date_text(strip_trailing_dots(w.month_abbreviations[i]));
    }
    // Every row is kept, even when two become equal ("een" and "één" both give "een"), so an index
    // still points to the same row of w.
    for (const auto& r : w.relative_days) n.relative_words.push_back(normalize_date_text(r.word));
    for (const auto& x : w.number_words) n.number_words.push_back(normalize_date_text(x.text));
    for (const auto& x : w.day_part_words) n.day_part_words.push_back(normalize_date_text(x.text));
    return n;
}

// One body for both code types. All names of one language are tried before the next language, so
// the caller's order decides shared names: "sábado" is Spanish with es ahead of pt, and Portuguese
// the other way round.
template <typename Codes>
std::optional<WeekdayHit> weekday_lookup(std::string_view word, const Codes& languages) {
    const std::string key = normalize_date_text(word);
    for (const auto& code : languages) {
        const auto& n = normalized_words(code);
        for (std::size_t i = 0; i < 7; ++i)
            if (n.weekdays[i] == key)
                return WeekdayHit{static_cast<int>(i), language_code_of(code)};
        for (const auto& [form, day] : n.weekday_forms)
            if (form == key) return WeekdayHit{day, language_code_of(code)};
    }
    return std::nullopt;
}

}  // namespace

std::string_view language_code_of(std::string_view code) {
    for (auto c : language_codes)
        if (c == code) return c;
    return language_codes[0];
}

std::string_view strip_trailing_dots(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

const NormalizedWords& normalized_words(std::string_view code) {
    using Table = std::array<NormalizedWords, language_codes.size()>;
    // Filled on the first call, by one thread only, as the language guarantees for a local static;
    // later calls just index the array.
    static const Table table = [] {
        Table t;
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = build_normalized(language_words(language_codes[i]));
        return t;
    }();
    return table[language_index(code)];
}

std::string normalize_date_text(std::string_view text) {
    const std::string lower = util::to_lower(text);
    std::string mapped;
    mapped.reserve(lower.size());
    std::size_t pos = 0;
    // decode_char moves pos on to the next character, which is what ends the loop.
    while (pos < lower.size())
        util::append_utf8(mapped, plain_letter(util::decode_char(lower, pos)));
    std::string out;
    out.reserve(mapped.size());
    // The space goes in before each later piece, so runs shrink to one and the ends stay bare: "
    // 3   mars " gives "3 mars".
    for (auto piece : util::split_whitespace(mapped)) {
        if (!out.empty()) out.push_back(' ');
        out.append(piece);
    }
    return out;
}

std::optional<WeekdayHit> weekday_of_word(std::string_view word,
                                          std::span<const std::string_view> languages) {
    return weekday_lookup(word, languages);
}

std::optional<WeekdayHit> weekday_of_word(std::string_view word,
                                          std::span<const std::string> languages) {
    return weekday_lookup(word, languages);
}

DayPart day_part_of(std::string_view text) {
    const std::string key = normalize_date_text(text);
    for (auto code : language_codes) {
        const auto& words = language_words(code);
        const auto& n = normalized_words(code);
        // Compares the whole phrase; the index is valid in both lists because one is built from
        // the other row by row.
        for (std::size_t i = 0; i < n.day_part_words.size(); ++i)
            if (n.day_part_words[i] == key) return words.day_part_words[i].day_part;
    }
    return DayPart::NoDayPart;
}

int weekday_number(Date date) {
    // iso_encoding() runs from 1 for Monday to 7 for Sunday, so Sunday gives 6.
    return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(date)).iso_encoding()) - 1;
}

Date add_days(Date date, std::int64_t days) {
    // Counts in days, so month ends take care of themselves: 27 February 2026 plus 3 is 2 March
    // 2026. A negative count goes back.
    return Date(std::chrono::sys_days(date) + std::chrono::days(days));
}

std::string format_day_month(std::string_view language, Date date, bool with_year) {
    const auto& words = language_words(language);
    // With an unknown code the words are French but the form is the plain one, so the first of
    // March gives "1 mars" where "fr" gives "1er mars".
    const DayMonthForm& form = day_month_form(language);
    const unsigned day = static_cast<unsigned>(date.day());
    const std::string day_text =
        day == 1 && !form.first_day.empty() ? std::string(form.first_day) : std::to_string(day);
    // The month must be 1 to 12, since the month minus one is the array index.
    std::string_view month = words.months[static_cast<unsigned>(date.month()) - 1];
    std::string year = with_year ? std::to_string(static_cast<int>(date.year())) : std::string();
    std::string out;
    // DayDotMonth and DayMonth leave a trailing space when there is no year: "3. März " is cut to
    // "3. März" after the switch.
    switch (form.order) {
        case DayMonthOrder::DayDotMonth:
            out = day_text + ". " + std::string(month) + " " + year;
            break;
        case DayMonthOrder::DayDeMonth:
            out = day_text + " de " + std::string(month);
            if (with_year) out += " de " + year;
            break;
        case DayMonthOrder::DayMonth:
            out = day_text + " " + std::string(month) + " " + year;
            break;
    }
    out.resize(util::trim_end(out).size());
    return out;
}

}  // namespace lumova::detect
