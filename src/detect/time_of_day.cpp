/*
 * Finds the time of day that belongs to a date already located in a text, given by its byte range.
 * It looks right after the date, then right before it, then further on in the same sentence if
 * that sentence has a meeting word. Regular expressions only propose candidates; interpret_time
 * accepts or refuses each one from the groups that matched and the text that follows. TakenSpans
 * holds accepted mentions as merged ranges that the search must not reuse, and SentenceIndex
 * remembers sentence breaks and meeting answers, so it pays to share one across the dates of a
 * text.
 */
#include "detect/time_of_day.hpp"

#include <algorithm>
#include <string>

#include "detect/chars.hpp"
#include "util/text.hpp"

namespace lumova::detect {

// The words of every language together; a new language may lack its own.
const std::array<std::string_view, 62> after_hour_words = {
    "et",    "ou",    "and",   "or",   "y",   "o",     "e",    "und",  "oder",   "en",   "of",
    "i",     "lub",   "albo",  "to",   "bis", "hasta", "até",  "tot",  "do",     "au",   "à",
    "a",     "al",    "on",    "am",   "le",  "el",    "il",   "op",   "no",     "na",   "w",
    "we",    "di",    "del",   "pour", "for", "para",  "per",  "voor", "please", "svp",  "pile",
    "sharp", "punkt", "stipt", "dans", "in",  "ce",    "this", "next", "with",   "avec", "mit",
    "con",   "com",   "met",   "z",    "ze",  "chez",  "bei"};

namespace {

// Upper bounds, in characters other than white space and commas, of what the anchored patterns
// can match, with room for the one character a word boundary looks at.
constexpr std::size_t time_match_chars = 200;
constexpr std::size_t unit_match_chars = 32;

// Reads the byte at pos, so pos must lie inside the text. The minimum keeps a sequence cut off at
// the end from pointing past it.
std::size_t next_pos(std::string_view text, std::size_t pos) {
    return std::min(text.size(),
                    pos + util::utf8_sequence_length(static_cast<unsigned char>(text[pos])));
}

// The number of a group of the time pattern; none when the group did not take part.
std::optional<int> group_number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // "\d" stands for \p{Nd} in the patterns, so a group can hold digits outside ASCII. When
    // ascii_number gives no value for them, the callers treat the hour or minute as unreadable and
    // refuse the time.
    auto n = ascii_number(*text);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

bool took_part(const util::Match& m, std::string_view name) { return m.named(name).has_value(); }

// An afternoon 3 becomes 15, while 12 and above are left alone, so 12 stays noon and 15 is not
// shifted twice. Other parts of the day change nothing.
int apply_day_part(int hour, DayPart part) {
    if (part == DayPart::Afternoon && hour < 12) return hour + 12;
    return hour;
}

// Hours 1 to 6 without a part of the day are read as afternoon hours.
int afternoon_by_default(int hour, DayPart part) {
    // Without a part of the day, 5 becomes 17 but 8 stays 8 and 0 stays 0. Any known part switches
    // this guess off.
    if (part == DayPart::NoDayPart) return (hour >= 1 && hour <= 6) ? hour + 12 : hour;
    return apply_day_part(hour, part);
}

bool starts_with_end_mark(std::string_view text) {
    for (std::string_view mark : {".", ",", ";", ":", "!", "?", ")", "-", "\u2013", "\u2026", "\n"})
        if (text.starts_with(mark)) return true;
    return false;
}

bool is_after_hour_word(std::string_view word) {
    // Normalised once, on the first call, and shared from then on. The word looked up goes through
    // the same function, so both sides compare in the same form.
    static const std::vector<std::string> normalised = [] {
        std::vector<std::string> out;
        for (auto w : after_hour_words) out.push_back(normalize_date_text(w));
        return out;
    }();
    const std::string key = normalize_date_text(word);
    return std::find(normalised.begin(), normalised.end(), key) != normalised.end();
}

}  // namespace

// Limits how much text an anchored pattern has to work through. White space and commas are not
// counted, because the patterns allow runs of them of any length. The view starts where the input
// starts, so match offsets hold for both. With a limit of 2, "a, bcd" is cut to "a, b".
std::string_view anchored_prefix(std::string_view rest, std::size_t max_chars) {
    std::size_t pos = 0;
    std::size_t counted = 0;
    while (pos < rest.size()) {
        std::size_t at = pos;
        char32_t c = util::decode_char(rest, pos);
        if (c != U',' && !util::is_white_space(c) && ++counted > max_chars)
            return rest.substr(0, at);
    }
    return rest;
}

TakenSpans::TakenSpans(std::span<const Span> spans) {
    for (const auto& s : spans) take(s.start, s.end);
}

// Keeps merged_ sorted, with a gap between neighbouring spans; the binary searches of the other
// methods depend on it. With {2,5} and {8,10} stored, taking 5 to 8 touches both and leaves the
// single span {2,10}.
void TakenSpans::take(std::size_t start, std::size_t end) {
    // Join every span that overlaps or touches the new one.
    auto first = std::lower_bound(merged_.begin(), merged_.end(), start,
                                  [](const Span& s, std::size_t v) { return s.end < v; });
    auto last = first;
    while (last != merged_.end() && last->start <= end) {
        start = std::min(start, last->start);
        end = std::max(end, last->end);
        ++last;
    }
    // The position returned by erase is where the joined span belongs, so inserting there keeps
    // the order.
    first = merged_.erase(first, last);
    merged_.insert(first, Span{start, end});
}

bool TakenSpans::overlaps(std::size_t start, std::size_t end) const {
    // The last span that starts before `end` is the only one that can reach past `start`.
    auto it = std::lower_bound(merged_.begin(), merged_.end(), end,
                               [](const Span& s, std::size_t v) { return s.start < v; });
    if (it == merged_.begin()) return false;
    --it;
    // Ranges are half-open: a stored {2,5} does not overlap 5 to 7. An empty range overlaps
    // nothing.
    return it->end > start && start < end;
}

// Of the spans that start at or before the position, only the last can reach past it, so the walk
// back ends after two steps at most. Without an earlier span the result is 0, the start of the
// text.
std::size_t TakenSpans::last_end_before(std::size_t position) const {
    auto it = std::upper_bound(merged_.begin(), merged_.end(), position,
                               [](std::size_t v, const Span& s) { return v < s.start; });
    while (it != merged_.begin()) {
        --it;
        if (it->end <= position) return it->end;
    }
    return 0;
}

bool is_sentence_break(std::string_view text, std::size_t position, char32_t c) {
    if (c == U'\n' || c == U'!' || c == U'?') return true;
    // A dot breaks a sentence only when white space follows, which keeps "14.30" whole. A dot at
    // the very end is no break; the sentence then runs to the end of the text.
    if (c != U'.') return false;
    std::size_t next = position + 1;
    if (next >= text.size()) return false;
    return util::is_white_space(char_at(text, next));
}

void SentenceIndex::index() {
    indexed_ = true;
    // Going byte by byte is enough, since every break is ASCII and such a byte never occurs inside
    // a multi-byte character. Positions are added in rising order, as the binary searches below
    // require.
    for (std::size_t pos = 0; pos < text_.size();) {
        const unsigned char b = static_cast<unsigned char>(text_[pos]);
        if ((b == '\n' || b == '!' || b == '?' || b == '.') && is_sentence_break(text_, pos, b))
            breaks_.push_back(pos);
        ++pos;
    }
}

Span SentenceIndex::sentence_around(std::size_t start, std::size_t end) {
    // The text is scanned on first use only, so texts whose dates never get as far as the sentence
    // step cost nothing here.
    if (!indexed_) index();
    Span s{0, text_.size()};
    auto after = std::lower_bound(breaks_.begin(), breaks_.end(), start);
    if (after != breaks_.begin()) s.start = *(after - 1) + 1;  // breaks are one-byte characters
    // Searching from the end of the date ignores a break inside the date itself. In "Hi. Call 5
    // May! Ok" the breaks are at 2 and 14, and the date at 9 to 14 gives the sentence 3 to 14,
    // without its closing mark.
    auto at_end = std::lower_bound(breaks_.begin(), breaks_.end(), end);
    if (at_end != breaks_.end()) s.end = *at_end;
    return s;
}

bool SentenceIndex::has_meeting_words(const DatePatterns& patterns, Span sentence) {
    // The key holds the sentence bounds but not the pattern set, so one index must be used with a
    // single set.
    auto it = meeting_.find({sentence.start, sentence.end});
    if (it != meeting_.end()) return it->second;
    bool seen = patterns.meeting_words.is_match(
        text_.substr(sentence.start, sentence.end - sentence.start));
    meeting_.emplace(std::pair{sentence.start, sentence.end}, seen);
    return seen;
}

// rest is the text directly behind the match, or behind its core group. The checks run from
// general refusals to single forms, and each form returns by itself, so their order matters. An
// empty result means that the candidate is not a time.
std::optional<TimeOfDay> interpret_time(const DatePatterns& patterns, const util::Match& m,
                                        std::string_view rest, DayPart default_part) {
    // True for an hour with a separator or with am/pm. Such a time may be followed by a dash and a
    // digit, as in "10h-12h", whereas the bare "10" of "10-12" is refused below.
    const bool explicit_time = took_part(m, "h") || took_part(m, "ph");
    const char32_t first = char_at(rest, 0);
    const char32_t second = rest.empty() ? 0 : char_at(rest, next_pos(rest, 0));

    // 1-3: a letter, a digit, a unit or a continuing number right after: not a time.
    if (!rest.empty() && is_letter_or_digit(first)) return std::nullopt;
    // Refuses quantities: after the hour in "5 km" the rest is " km", which the unit pattern
    // accepts.
    if (patterns.unit_after_number.is_match(anchored_prefix(rest, unit_match_chars)))
        return std::nullopt;
    // Refuses a number that goes on, such as the "3" of "3,5".
    if ((first == U',' || first == U'.' || first == U'/' || first == U':') &&
        is_ascii_digit(second))
        return std::nullopt;
    if (first == U'-' && !explicit_time && is_ascii_digit(second)) return std::nullopt;

    // 4
    if (took_part(m, "noon")) return TimeOfDay{12, 0};
    if (took_part(m, "midnight")) return TimeOfDay{0, 0};

    // 5: the connector, and whether it announces a time.
    const auto conn = m.named("conn");
    // written means that any connector matched, weak ones included; announced needs one from
    // time_connectors. The dotted form is content with the first, a bare hour needs the second.
    const bool written = conn.has_value();
    bool announced = false;
    if (conn) {
        const std::string key = normalize_date_text(*conn);
        announced = std::find(patterns.time_connectors.begin(), patterns.time_connectors.end(),
                              key) != patterns.time_connectors.end();
    }
    // The "@" is matched outside the conn group, so it has to be looked for in the whole match.
    if (!announced) announced = m.str(0).find('@') != std::string_view::npos;

    // 6: twelve-hour clock.
    if (auto ampm = m.named("ampm")) {
        auto hour = group_number(m.named("ph"));
        if (!hour || *hour < 1 || *hour > 12) return std::nullopt;
        int minute = 0;
        if (auto pmm = m.named("pmm")) {
            auto mm = group_number(pmm);
            if (!mm || *mm > 59) return std::nullopt;
            minute = *mm;
        }
        // The remainder turns 12 into 0 before the afternoon shift: "12 am" gives 0, "12 pm" gives
        // 12 and "3 pm" gives 15.
        int h = *hour % 12;
        if ((*ampm)[0] == 'p' || (*ampm)[0] == 'P') h += 12;
        return TimeOfDay{h, minute};
    }

    // 7: the part of the day written next to the time, else the caller's.
    DayPart part = DayPart::NoDayPart;
    // A part of the day written after the time wins over one written before it, and the caller's
    // default fills in only when neither yields one.
    if (auto p1 = m.named("part1"))
        part = day_part_of(*p1);
    else if (auto p0 = m.named("part0"))
        part = day_part_of(*p0);
    if (part == DayPart::NoDayPart) part = default_part;

    // 8: an hour and an hour word.
    if (took_part(m, "uh")) {
        auto hour = group_number(m.named("uh"));
        if (!hour || *hour > 23) return std::nullopt;
        return TimeOfDay{afternoon_by_default(*hour, part), 0};
    }

    // 9: hour, separator, optional minutes.
    if (took_part(m, "h")) {
        auto hour = group_number(m.named("h"));
        int minute = 0;
        if (auto mm = m.named("m")) {
            auto value = group_number(mm);
            if (!value) return std::nullopt;
            minute = *value;
        } else {
            // An hour and a colon without minutes, as in "14:", is not a time.
            if (m.named("hsep") == std::optional<std::string_view>(":")) return std::nullopt;
            // Without a connector, "2h de route" states a duration, so an "of" word behind the
            // hour refuses it. With minutes or a connector this test is skipped.
            if (!written &&
                patterns.of_after_number.is_match(anchored_prefix(rest, unit_match_chars)))
                return std::nullopt;
        }
        if (!hour || *hour > 23 || minute > 59) return std::nullopt;
        // Here 1 to 6 are not moved to the afternoon by default: "5h30" stays 5:30 unless a part
        // of the day says otherwise.
        return TimeOfDay{apply_day_part(*hour, part), minute};
    }

    // 10: hour "." minutes, which needs a connector or an hour word.
    if (took_part(m, "dh")) {
        // "14.30" alone could be any decimal number, so a connector before it or an hour word
        // after it is required.
        if (!written && !took_part(m, "du")) return std::nullopt;
        auto hour = group_number(m.named("dh"));
        auto minute = group_number(m.named("dm"));
        if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
        return TimeOfDay{apply_day_part(*hour, part), *minute};
    }

    // 11: a bare hour, only after a word that announces a time.
    if (!announced) return std::nullopt;
    const std::string_view after = util::trim_start(rest);
    // A bare hour must be followed by nothing, by an end mark or by a listed word: "5 please"
    // passes and "5 houses" does not.
    if (!after.empty() && !starts_with_end_mark(after)) {
        std::size_t end = 0;
        while (end < after.size()) {
            std::size_t at = end;
            // decode_char moves end past the character it reads, so the saved position is put back
            // to leave the white space out of the word.
            if (util::is_white_space(util::decode_char(after, end))) {
                end = at;
                break;
            }
        }
        std::string_view word = after.substr(0, end);
        // Punctuation stuck to the word is removed before the lookup, so "please!" is found as
        // "please".
        while (!word.empty() &&
               std::string_view("!,.;?:").find(word.back()) != std::string_view::npos)
            word.remove_suffix(1);
        if (!is_after_hour_word(word)) return std::nullopt;
    }
    auto hour = group_number(m.named("bh"));
    if (!hour || *hour > 23) return std::nullopt;
    return TimeOfDay{afternoon_by_default(*hour, part), 0};
}

// In the first two steps the returned span covers date and time together; in the third it covers
// the date alone, since other words lie between them. A candidate refused in one step lets the
// search go on to the next.
std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, const TakenSpans& taken,
                                           SentenceIndex& sentences) {
    // 1. Right after the date.
    const std::string_view after = text.substr(date_end);
    if (auto m = patterns.time_after.find(anchored_prefix(after, time_match_chars))) {
        // The rest comes from the full text, not from the shortened prefix, so the checks see what
        // really follows the match.
        if (auto t = interpret_time(patterns, *m, after.substr(m->end()), default_part))
            return TimeFound{*t, date_start, date_end + m->end()};
    }

    // 2. Right before it, never reaching into an accepted mention.
    const std::string_view window = window_before(text, date_start);
    // The later of two limits: 60 characters back, or the end of the last accepted mention before
    // the date.
    std::size_t window_start =
        std::max<std::size_t>(date_start - window.size(), taken.last_end_before(date_start));
    const std::string_view before = text.substr(window_start, date_start - window_start);
    if (auto m = patterns.time_before.find(before)) {
        // Every set fills the same template, so the group number is the same in all of them.
        static const std::size_t core =
            static_cast<std::size_t>(patterns.time_before.group_index("core"));
        const std::size_t core_start = window_start + m->start(core);
        const std::size_t core_end = window_start + m->end(core);
        // Looks in the whole text, because the window may begin in the middle of a word. A match
        // attached to a preceding letter or digit is not a time of its own.
        if (!is_letter_or_digit(char_before(text, core_start))) {
            // Only the gap between the time and the date is passed as the rest; otherwise the
            // date's own first characters would be judged as a continuation of the time.
            if (auto t = interpret_time(patterns, *m, text.substr(core_end, date_start - core_end),
                                        default_part))
                return TimeFound{*t, core_start, date_end};
        }
    }

    // 3. Later in the same sentence, when it speaks of a meeting.
    const Span sentence = sentences.sentence_around(date_start, date_end);
    // The bounds are compared first, so the meeting pattern does not run when nothing of the
    // sentence is left after the date.
    if (sentence.end <= date_end || !sentences.has_meeting_words(patterns, sentence))
        return std::nullopt;
    const std::string_view tail = text.substr(date_end, sentence.end - date_end);
    // The search covers at most 100 characters after the date, and the cut falls between
    // characters.
    const std::size_t limit = util::byte_offset_of_scalar(tail, 100);
    const std::string_view search = tail.substr(0, limit);
    std::optional<TimeFound> found;
    // Returning true moves on to the next match and false stops, so the first acceptable time
    // wins. Offsets within the search text are shifted by date_end to become positions in the
    // whole text.
    patterns.time_anywhere.for_each(search, [&](const util::Match& m) {
        const std::size_t s = date_end + m.start();
        const std::size_t e = date_end + m.end();
        if (taken.overlaps(s, e)) return true;
        if (is_letter_or_digit(char_before(text, s))) return true;
        if (auto t = interpret_time(patterns, m, text.substr(e), default_part)) {
            found = TimeFound{*t, date_start, date_end};
            return false;
        }
        return true;
    });
    return found;
}

std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, const TakenSpans& taken) {
    // This index lives for one call. A caller with several dates in one text gains by passing its
    // own, because the breaks are then found once.
    SentenceIndex sentences(text);
    return parse_time_of_day(patterns, text, date_start, date_end, default_part, taken, sentences);
}

std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, std::span<const Span> taken) {
    // Merges the raw spans anew on each call; they may be unsorted or overlap, since TakenSpans
    // puts them in order.
    return parse_time_of_day(patterns, text, date_start, date_end, default_part, TakenSpans(taken));
}

}  // namespace lumova::detect
