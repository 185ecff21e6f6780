/*
 * Turns per-language word lists into the compiled regular expressions of the date detection and
 * keeps each finished set for the rest of the process. Words are expanded into spelling variants,
 * escaped, sorted longest first and joined into alternations, which then replace the "{name}"
 * marks of the constant templates. The filled templates are written in a neutral notation that is
 * translated to the engine's just before compiling. Lookups go through a map guarded by one mutex
 * and keyed by the ordered language list, so a set is built on the first request for its list. A
 * pattern that fails to compile ends the process.
 */
#include "detect/patterns.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "detect/chars.hpp"
#include "detect_words/normalized_words.hpp"
#include "util/text.hpp"

namespace lumova::detect {

namespace {

// A class that excludes both white space and everything else, so no character fits it. It stands
// in for an empty alternation, which would otherwise match the empty string everywhere.
constexpr std::string_view never_matches = R"([^\s\S])";

bool is_ascii_word_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
           c == U'_';
}

// Works byte by byte, which is correct for UTF-8 because the bytes of a multi-byte character never
// equal an ASCII sign. "#" is escaped too, since it would start a comment in the extended syntax
// used for the date pattern.
std::string escape_piece(std::string_view piece) {
    std::string out;
    out.reserve(piece.size() * 2);
    for (char c : piece) {
        switch (c) {
            case '\\':
            case '.':
            case '+':
            case '*':
            case '?':
            case '(':
            case ')':
            case '|':
            case '[':
            case ']':
            case '{':
            case '}':
            case '^':
            case '$':
            case '#':
            case '&':
            case '-':
            case '~':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(c);
    }
    return out;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out.push_back('|');
        out.append(item);
    }
    return out;
}

// Every list passes through here before it goes into a template, so a language set without words
// for a placeholder disables that branch instead of making it match nothing at all positions.
std::string alternation(const std::vector<std::string>& items) {
    return items.empty() ? std::string(never_matches) : join(items);
}

template <typename List>
void append_words(std::vector<std::string_view>& out, const List& list) {
    for (const auto& w : list) out.push_back(w);
}

// The words of one placeholder for one language, lists in their named order.
void collect_placeholder(std::vector<std::string_view>& out, const LanguageWords& w,
                         std::string_view name) {
    // A name outside this chain adds no words, and its alternation then becomes never_matches. A
    // new placeholder therefore needs a branch here as well as an entry in the name list of
    // build_date_regexes.
    if (name == "weekday") {
        append_words(out, w.weekdays);
        for (const auto& f : w.weekday_forms) out.push_back(f.text);
    } else if (name == "relative") {
        for (const auto& r : w.relative_days) out.push_back(r.word);
    } else if (name == "in") {
        append_words(out, w.in_words);
    } else if (name == "number") {
        for (const auto& n : w.number_words) out.push_back(n.text);
    } else if (name == "unit") {
        append_words(out, w.day_units);
        append_words(out, w.week_units);
    } else if (name == "next_before") {
        append_words(out, w.next_before);
    } else if (name == "next_after") {
        append_words(out, w.next_after);
    } else if (name == "next_week_after") {
        append_words(out, w.next_week_after);
    } else if (name == "last_before") {
        append_words(out, w.last_before);
    } else if (name == "last_after") {
        append_words(out, w.last_after);
    } else if (name == "date_prefix") {
        append_words(out, w.date_prefixes);
    } else if (name == "connector") {
        // Weak connectors may stand before a time in the pattern, but
        // DatePatterns::time_connectors leaves them out. That is how interpret_time tells a
        // connector that announces a bare hour from one that is merely present.
        append_words(out, w.time_connectors);
        append_words(out, w.weak_time_connectors);
    } else if (name == "hour_word") {
        append_words(out, w.hour_words);
    } else if (name == "day_part") {
        for (const auto& d : w.day_part_words) out.push_back(d.text);
    } else if (name == "noon") {
        append_words(out, w.noon_words);
    } else if (name == "midnight") {
        append_words(out, w.midnight_words);
    } else if (name == "article") {
        append_words(out, w.weekday_articles);
    } else if (name == "deadline_prefix") {
        append_words(out, w.deadline_prefixes);
    } else if (name == "deadline") {
        append_words(out, w.deadline_words);
    } else if (name == "meeting") {
        append_words(out, w.meeting_words);
    }
}

std::string placeholder(std::span<const std::string> languages, std::string_view name) {
    return alternation(placeholder_alternatives(languages, name));
}

// Replaces every "{name}" of a template by its alternation.
std::string fill(std::string_view templ,
                 const std::map<std::string, std::string, std::less<>>& values) {
    std::string out;
    out.reserve(templ.size() * 8);
    std::size_t pos = 0;
    while (pos < templ.size()) {
        // Quantifiers use braces as well: in "\d{1,2}" the text "1,2" is no key of the map, so the
        // brace is copied and the scan goes on. An unknown name stays in the output in the same
        // way.
        if (templ[pos] == '{') {
            std::size_t close = templ.find('}', pos);
            if (close != std::string_view::npos) {
                auto it = values.find(templ.substr(pos + 1, close - pos - 1));
                if (it != values.end()) {
                    // The inserted text is not scanned again. A value that itself contains
                    // placeholders, such as "time", has to be filled before it is put into the
                    // map.
                    out.append(it->second);
                    pos = close + 1;
                    continue;
                }
            }
        }
        out.push_back(templ[pos++]);
    }
    return out;
}

// Without UCP, "\b" knows only ASCII word characters, which word_pattern relies on. With
// dollar_endonly, "$" matches at the very end only and not before a final newline, so the patterns
// that look back from a date really touch it.
util::Regex compile(std::string_view pattern, bool verbose) {
    util::RegexOptions options;
    options.ucp = false;
    options.caseless = true;
    options.dollar_endonly = true;
    // Extended syntax drops literal spaces from the pattern. The date template uses them for
    // layout, while the other templates are compiled without it.
    options.extended = verbose;
    auto compiled = util::Regex::compile(to_engine_dialect(pattern), options);
    if (!compiled) {
        // The patterns come from constant tables: failing here is a defect of the program.
        std::fprintf(stderr, "date pattern does not compile: %s\n", compiled.error().c_str());
        std::abort();
    }
    return std::move(*compiled);
}

// The member pointer selects the list. Entries go through normalize_date_text, so a matched word
// must be normalised the same way before it is compared with them.
std::vector<std::string> normalised_words(std::span<const std::string> languages,
                                          WordList LanguageWords::*list) {
    std::vector<std::string> out;
    for (const auto& code : languages)
        for (auto w : language_words(code).*list) out.push_back(normalize_date_text(w));
    return out;
}

// The alternatives run from the most to the least specific, because the first that fits wins: "9
// pm" fills ph and ampm, "14h30" fills h, hsep and m, "14.30" fills dh and dm. The bare hour bh
// comes after the other numeric forms; placed earlier it would take the "14" of "14.30" and leave
// the minutes behind. The group names are read by interpret_time, so both must change together.
constexpr std::string_view time_template =
    R"((?:(?P<part0>{day_part})[\s,]+)?(?:(?P<conn>{connector})\s*|@\s*)?(?:(?P<ph>\d{1,2})(?:[:.h](?P<pmm>\d{2}))?\s*(?P<ampm>[ap])\.?\s?m(?-u:\b)\.?|(?P<uh>\d{1,2})\s*(?:{hour_word})|(?P<h>\d{1,2})\s*(?P<hsep>heures?|h|:)(?:\s*(?P<m>\d{2}))?(?:\s*(?:{hour_word}))?|(?P<dh>\d{1,2})\.(?P<dm>\d{2})(?:\s*(?P<du>(?:{hour_word})|h(?-u:\b)))?|(?P<bh>\d{1,2})(?:\s*(?P<bu>{hour_word}))?|(?P<noon>{noon})|(?P<midnight>{midnight}))(?:[\s,]+(?P<part1>{day_part}))?)";

// The first group holds the full dates, with an optional weekday in front: "12/05/2024" gives nday
// 12, nmonth 05 and nyear 2024, while "2024-05-12" fills iyear, imonth and iday. Month before day
// is accepted with English month names only. After that come relative days, "in" plus number plus
// unit, weekday plus day number, and the lone weekday. The lone weekday is last so that a
// following day number is captured in dnum instead of being left out.
constexpr std::string_view date_template =
    R"((?x))"
    R"((?:(?P<wd>{weekday}),?\s+(?:(?:le|the|den|der|el|il|de|o|op)\s+)?)?)"
    R"((?:)"
    R"((?-u:\b)(?P<day>\d{1,2}|1er)(?:\.|st|nd|rd|th|º|ª|e)?\s+(?:de\s+|of\s+)?(?P<month>{month})(?:,?\s+(?:de\s+)?(?P<year>\d{4}))?)"
    R"(| (?-u:\b)(?P<iyear>\d{4})-(?P<imonth>\d{1,2})-(?P<iday>\d{1,2})(?-u:\b))"
    R"(| (?-u:\b)(?P<nday>\d{1,2})(?P<nsep>[/.\-])(?P<nmonth>\d{1,2})(?:[/.\-](?P<nyear>\d{4}|\d{2}))?(?-u:\b))"
    R"(| (?P<fmonth>{month_en})\s+(?P<fday>\d{1,2})(?:st|nd|rd|th)?(?-u:\b)(?:,?\s+(?P<fyear>\d{4}))?)"
    R"())"
    R"(| (?P<rel>{relative}))"
    R"(| (?P<inw>{in})\s+(?P<inn>\d{1,2}|{number})\s+(?P<inu>{unit}))"
    R"(| (?P<wdn>{weekday}),?\s+(?:(?:the|den|der|el|il)\s+)?(?P<dnum>\d{1,2}|1er)(?:st|nd|rd|th|e)?(?-u:\b))"
    R"(| (?:(?P<nextb>{next_before})\s+|(?P<lastb>{last_before})\s+)?(?P<alone>{weekday})(?:\s+(?:(?P<nweek>{next_week_after})|(?P<last>{last_after})|(?P<next>{next_after})))?)";

constexpr std::string_view prefixed_day_template =
    R"((?:{date_prefix})\s+(?P<d>\d{1,2})(?:er|st|nd|rd|th|e)?(?-u:\b)\.?)";
// Anchored at the start, so the time must follow the date with nothing but white space, commas and
// one dash between them.
constexpr std::string_view time_after_template = R"(^[\s,]*(?:[-–]\s*)?(?:{time}))";
// Anchored at the end, so the time must lead up to the date. The core group leaves out the
// separators and the article, which lets the caller judge that gap separately.
constexpr std::string_view time_before_template = R"((?P<core>{time})[\s,]*(?:(?:{article})\s+)?$)";
constexpr std::string_view time_anywhere_template = R"((?:{time}))";
constexpr std::string_view date_prefix_before_template =
    R"((?:{date_prefix}|{article}|{deadline_prefix}|{next_before}|du|au|vom|from|since|desde|dal|van|od|depuis|ab)[\s,]*$)";
constexpr std::string_view deadline_prefix_before_template =
    R"((?:{deadline_prefix})(?:\s+(?:{date_prefix}|{next_before}|the|le|la|el|il|o|a|dem|zum))?[\s,:]*$)";
constexpr std::string_view weekday_range_before_template =
    R"((?:{weekday})\s*(?:au|à|a|al|to|till|through|until|bis|tot|t/m|tot en met|até|do|-|–)\s*$)";
// The closing word boundary covers the letter units only. After a sign such as "%" it would demand
// a word character right behind, and "5 %" followed by a space would no longer match.
constexpr std::string_view unit_after_number_pattern =
    R"(^\s*(?:€|\$|£|%|‰|°|×|k€|zł|(?:eur|euros?|usd|chf|pln|ht|ttc|x|jours?|days?|d[ií]as?|tagen?|giorni|dagen|dias|dni|ans?|years?|semaines?|weeks?|mois|months?|minutes?|min|km|kg|personnes?|people|pages?|fois|times)(?-u:\b)))";
constexpr std::string_view of_after_number_pattern = R"(^\s*(?:(?:de|of|di|van|da|del|z)\s|d['’]))";

}  // namespace

// Gives the lower-case form, the normalised form and, for each of these with a straight
// apostrophe, a copy with the typographic one. Two to four entries come back, possibly equal; the
// callers that build alternations remove duplicates.
std::vector<std::string> word_variants(std::string_view word) {
    std::vector<std::string> out;
    out.push_back(util::to_lower(word));
    out.push_back(normalize_date_text(word));
    // The bound stays at 2 although the vector grows inside the loop: only the two base forms are
    // examined.
    for (std::size_t i = 0; i < 2; ++i)
        if (out[i].find('\'') != std::string::npos)
            out.push_back(util::replace_all(out[i], "'", "\u2019"));
    return out;
}

std::string word_pattern(std::string_view variant) {
    std::string out;
    // A boundary is added only beside an ASCII word character. For the engine "é" is not a word
    // character, so a boundary in front of it would require a letter or digit just before and the
    // word would fail after a space.
    if (is_ascii_word_char(char_at(variant, 0))) out += R"((?-u:\b))";
    bool first = true;
    for (auto piece : util::split_whitespace(variant)) {
        // Any run of white space may separate the words of a phrase, including a line break. This
        // also keeps phrases intact in extended syntax, where a literal space would vanish.
        if (!first) out += R"(\s+)";
        out += escape_piece(piece);
        first = false;
    }
    if (is_ascii_word_char(char_before(variant, variant.size()))) out += R"((?-u:\b))";
    return out;
}

std::vector<std::string> list_alternatives(std::span<const std::string_view> words) {
    struct Variant {
        std::size_t chars;
        std::string text;
    };
    std::vector<Variant> variants;
    for (auto w : words)
        for (auto& v : word_variants(w)) {
            // Counted before the text is moved into the entry. The length is in characters, not
            // bytes, so accented words do not rank as longer than they are.
            std::size_t n = util::scalar_count(v);
            variants.push_back({n, std::move(v)});
        }
    // An alternation takes the first branch that fits, so a phrase must come before a shorter one
    // that it starts with. Sorting equal lengths by text puts duplicates side by side, which the
    // loop below depends on.
    std::sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
        if (a.chars != b.chars) return a.chars > b.chars;
        return a.text < b.text;
    });
    std::vector<std::string> out;
    const std::string* previous = nullptr;
    for (const auto& v : variants) {
        if (previous && *previous == v.text) continue;
        previous = &v.text;
        out.push_back(word_pattern(v.text));
    }
    return out;
}

std::vector<std::string> placeholder_alternatives(std::span<const std::string> languages,
                                                  std::string_view name) {
    std::vector<std::string_view> words;
    for (const auto& code : languages) collect_placeholder(words, language_words(code), name);
    return list_alternatives(words);
}

// Full names of every language come in as they are, while abbreviations accept an optional dot.
// The main languages decide only whether a few ambiguous short forms are admitted.
std::vector<std::string> month_alternatives(std::span<const std::string> languages,
                                            std::span<const std::string> main_languages) {
    struct Item {
        std::size_t chars;
        std::string pattern;
    };
    std::vector<Item> items;
    std::vector<std::string> full_variants;
    for (const auto& code : languages)
        for (auto month : language_words(code).months)
            for (auto& v : word_variants(month)) {
                items.push_back({util::scalar_count(v), word_pattern(v)});
                full_variants.push_back(std::move(v));
            }

    std::vector<std::string_view> candidates;
    if (std::find(languages.begin(), languages.end(), "fr") != languages.end())
        for (std::string_view c : {"janv", "fevr", "avr", "juil", "sept", "oct", "nov", "dec"})
            candidates.push_back(c);
    for (const auto& code : languages) {
        const bool main =
            std::find(main_languages.begin(), main_languages.end(), code) != main_languages.end();
        for (auto abbreviation : language_words(code).month_abbreviations) {
            // The dots are removed here because the pattern adds its own optional one, and the
            // comparison below expects the bare form.
            const std::string_view c = strip_trailing_dots(abbreviation);
            // Short forms that mean another month, or a common word, in a language nobody asked
            // for.
            if (!main && (c == "out" || c == "sie" || c == "ago" || c == "set")) continue;
            candidates.push_back(c);
        }
    }
    for (auto c : candidates)
        for (auto& v : word_variants(c)) {
            // A short form identical to a full name in any of the languages is left out, so that
            // name keeps the single pattern without the optional dot.
            if (std::find(full_variants.begin(), full_variants.end(), v) != full_variants.end())
                continue;
            items.push_back({util::scalar_count(v), word_pattern(v) + R"(\.?)"});
        }

    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.chars != b.chars) return a.chars > b.chars;
        return a.pattern < b.pattern;
    });
    std::vector<std::string> out;
    const Item* previous = nullptr;
    for (const auto& item : items) {
        if (previous && previous->chars == item.chars && previous->pattern == item.pattern)
            continue;
        previous = &item;
        out.push_back(item.pattern);
    }
    return out;
}

std::string to_engine_dialect(std::string_view pattern) {
    const std::string ascii_boundary = R"((?-u:\b))";
    std::string out;
    out.reserve(pattern.size() * 2);
    std::size_t i = 0;
    while (i < pattern.size()) {
        // The boundary is replaced as a whole before single escapes are considered; otherwise its
        // "(?-u:" part would be copied through to the engine.
        if (pattern.compare(i, ascii_boundary.size(), ascii_boundary) == 0) {
            out += R"(\b)";
            i += ascii_boundary.size();
            continue;
        }
        // A backslash and the character after it are consumed as a pair. In "\\s" the first two
        // characters are an escaped backslash and the "s" stays a plain letter. A lone backslash
        // at the end is copied by the last line of the loop.
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            switch (pattern[i + 1]) {
                case 's':
                    out += R"(\p{White_Space})";
                    break;
                case 'S':
                    out += R"(\P{White_Space})";
                    break;
                case 'd':
                    out += R"(\p{Nd})";
                    break;
                case 'D':
                    out += R"(\P{Nd})";
                    break;
                default:
                    out.push_back(pattern[i]);
                    out.push_back(pattern[i + 1]);
            }
            i += 2;
            continue;
        }
        out.push_back(pattern[i++]);
    }
    return out;
}

DatePatterns build_date_regexes(std::span<const std::string> languages) {
    std::map<std::string, std::string, std::less<>> values;
    // These names must cover the word placeholders used in the templates: fill leaves a missing
    // one in the pattern as literal text.
    for (std::string_view name :
         {"weekday",     "relative",        "in",          "number",
          "unit",        "next_before",     "next_after",  "next_week_after",
          "last_before", "last_after",      "date_prefix", "connector",
          "hour_word",   "day_part",        "noon",        "midnight",
          "article",     "deadline_prefix", "deadline",    "meeting"})
        values.emplace(std::string(name), placeholder(languages, name));

    // The first two languages of the list count as the main ones, so the order of the list can
    // change the month pattern. The minimum keeps subspan within bounds for a list of one or none.
    const std::size_t main_count = std::min<std::size_t>(2, languages.size());
    values.emplace("month",
                   alternation(month_alternatives(languages, languages.subspan(0, main_count))));
    const std::vector<std::string> english = {"en"};
    values.emplace("month_en", alternation(month_alternatives(english, english)));
    // Must come after the word placeholders, which it uses, and before the templates below, which
    // contain "{time}".
    values.emplace("time", fill(time_template, values));

    return DatePatterns{
        .time_connectors = normalised_words(languages, &LanguageWords::time_connectors),
        .morning_phrases = normalised_words(languages, &LanguageWords::morning_phrases),
        .week_units = normalised_words(languages, &LanguageWords::week_units),
        .date_pattern = compile(fill(date_template, values), true),
        .prefixed_day = compile(fill(prefixed_day_template, values), false),
        .time_after = compile(fill(time_after_template, values), false),
        .time_before = compile(fill(time_before_template, values), false),
        .time_anywhere = compile(fill(time_anywhere_template, values), false),
        .date_prefix_before = compile(fill(date_prefix_before_template, values), false),
        .deadline_prefix_before = compile(fill(deadline_prefix_before_template, values), false),
        .deadline_words = compile(values.at("deadline"), false),
        .meeting_words = compile(values.at("meeting"), false),
        .unit_after_number = compile(unit_after_number_pattern, false),
        .of_after_number = compile(of_after_number_pattern, false),
        .weekday_range_before = compile(fill(weekday_range_before_template, values), false),
    };
}

namespace {

// The mutex guards both the map and the counter. Entries are neither replaced nor erased, which is
// what lets references outlive the lock.
struct PatternCache {
    std::mutex mutex;
    std::map<std::vector<std::string>, std::unique_ptr<const DatePatterns>> sets;
    std::size_t builds = 0;
};

// Never destroyed: detections may still run on other threads while the process exits.
PatternCache& pattern_cache() {
    static PatternCache* cache = new PatternCache;
    return *cache;
}

}  // namespace

const DatePatterns& date_pattern_cache(std::span<const std::string> languages) {
    auto& cache = pattern_cache();
    // The key keeps order and duplicates, so "fr, en" and "en, fr" are two separate sets.
    std::vector<std::string> key(languages.begin(), languages.end());
    // Held during the build as well, so a first request for one list also delays lookups of the
    // others.
    std::lock_guard lock(cache.mutex);
    auto it = cache.sets.find(key);
    if (it == cache.sets.end()) {
        // The set is complete before the map or the counter changes; if building throws, the next
        // request simply tries again.
        auto built = std::make_unique<const DatePatterns>(build_date_regexes(languages));
        ++cache.builds;
        it = cache.sets.emplace(std::move(key), std::move(built)).first;
    }
    return *it->second;
}

std::size_t date_pattern_cache_builds() {
    auto& cache = pattern_cache();
    std::lock_guard lock(cache.mutex);
    return cache.builds;
}

// Steps back one character at a time, so the view never starts inside a multi-byte character. In
// plain ASCII, position 100 gives bytes 40 to 99 and position 10 gives the first ten bytes. A
// position past the end counts as the end.
std::string_view window_before(std::string_view text, std::size_t position) {
    position = std::min(position, text.size());
    std::size_t start = position;
    for (int n = 0; n < 60 && start > 0; ++n) start = previous_char_start(text, start);
    return text.substr(start, position - start);
}

}  // namespace lumova::detect
