/*
 * Finds dates in a text with two pattern passes and resolves each one to a calendar date counted
 * from a given today. The first pass sends a match to the branch for its form, such as relative
 * words, counts of days, weekdays, ISO, day with month or numeric; the branch fills a Candidate,
 * and tail adds the time of day and builds the mention. The second pass handles bare day numbers
 * behind a prefix and accepts them only with a time or a deadline. Both passes share the list of
 * taken spans, so the first has priority over the second, and the results are sorted by position
 * at the end.
 */
#include "detect/dates.hpp"

#include <algorithm>

#include "detect/chars.hpp"
#include "detect/patterns.hpp"
#include "detect_words/normalized_words.hpp"
#include "util/text.hpp"

namespace lumova::detect {

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;

// The named groups of the date pattern, looked up once per pattern set.
struct DateGroups {
    // Indexes into a match of date_pattern. Different forms fill different groups, so main_match
    // tells the form of a match by which of them took part.
    int wd, day, month, year, iyear, imonth, iday, nday, nsep, nmonth, nyear, fmonth, fday, fyear,
        rel, inn, inu, wdn, dnum, alone, nextb, lastb, nweek, last, next;

    explicit DateGroups(const util::Regex& r)
        : wd(r.group_index("wd")),
          day(r.group_index("day")),
          month(r.group_index("month")),
          year(r.group_index("year")),
          iyear(r.group_index("iyear")),
          imonth(r.group_index("imonth")),
          iday(r.group_index("iday")),
          nday(r.group_index("nday")),
          nsep(r.group_index("nsep")),
          nmonth(r.group_index("nmonth")),
          nyear(r.group_index("nyear")),
          fmonth(r.group_index("fmonth")),
          fday(r.group_index("fday")),
          fyear(r.group_index("fyear")),
          rel(r.group_index("rel")),
          inn(r.group_index("inn")),
          inu(r.group_index("inu")),
          wdn(r.group_index("wdn")),
          dnum(r.group_index("dnum")),
          alone(r.group_index("alone")),
          nextb(r.group_index("nextb")),
          lastb(r.group_index("lastb")),
          nweek(r.group_index("nweek")),
          last(r.group_index("last")),
          next(r.group_index("next")) {}
};

bool has(const util::Match& m, int group) { return m.matched(static_cast<std::size_t>(group)); }
std::string_view str(const util::Match& m, int group) {
    return m.str(static_cast<std::size_t>(group));
}

// Accepts the French "1er" as 1 in any letter case, besides plain digits; anything else that
// ascii_number cannot read gives nothing.
std::optional<unsigned> day_number(std::string_view text) {
    if (util::iequals_ascii(text, "1er")) return 1u;
    return ascii_number(text);
}

// year_month_day stores its parts unchecked and does not roll over, so 31 April must be refused
// here through ok() before anyone does day arithmetic with it.
std::optional<Date> valid_date(int y, unsigned m, unsigned d) {
    Date date{year(y), month(m), day(d)};
    if (!date.ok()) return std::nullopt;
    return date;
}

Date last_day_of_month(Date today) {
    return Date(
        std::chrono::year_month_day_last(today.year(), std::chrono::month_day_last(today.month())));
}

// A day of the month from today on: this month when still to come, else next month.
std::optional<Date> coming_day(Date today, unsigned d) {
    const int y = static_cast<int>(today.year());
    const unsigned m = static_cast<unsigned>(today.month());
    // Today itself counts as still to come. A day this month lacks also falls through to the next
    // month: 31 asked on 10 April gives 31 May.
    if (auto date = valid_date(y, m, d); date && sys_days(*date) >= sys_days(today)) return date;
    // December must step into January of the next year, as month 13 would not be valid. Only one
    // month ahead is tried, so 30 asked on 31 January gives nothing.
    if (m == 12) return valid_date(y + 1, 1, d);
    return valid_date(y, m + 1, d);
}

// A day and month without a year: this year, unless it fell more than 31 days ago.
std::optional<Date> day_month_date(Date today, unsigned m, unsigned d, std::optional<int> y) {
    // A written year is taken as it is, however far in the past it lies.
    if (y) return valid_date(*y, m, d);
    auto date = valid_date(static_cast<int>(today.year()), m, d);
    if (!date) return std::nullopt;
    // With today at 15 March 2025 the limit is 12 February: "20 February" stays in 2025, "10
    // February" moves to 2026. If the next year lacks the day, as with 29 February, this year's
    // date is kept.
    if (sys_days(*date) < sys_days(today) - days(31))
        if (auto next = valid_date(static_cast<int>(today.year()) + 1, m, d)) return next;
    return date;
}

// Returns the month number from 1 and the code of the language that matched. The order of the
// languages decides between equal words, and within one language full names and their prefixes go
// before the abbreviations.
std::optional<std::pair<unsigned, std::string_view>> month_of_word(
    std::string_view word, std::span<const std::string> languages) {
    const std::string key = normalize_date_text(strip_trailing_dots(word));
    // One or two letters would fit the start of too many month names, so a prefix counts from
    // three characters on. A prefix shared by two months gives the earlier one.
    const bool may_be_prefix = util::scalar_count(key) >= 3;
    for (const auto& code : languages) {
        const auto& n = normalized_words(code);
        for (unsigned i = 0; i < 12; ++i)
            if (n.months[i] == key || (may_be_prefix && n.months[i].starts_with(key)))
                return std::pair{i + 1, language_code_of(code)};
        for (unsigned i = 0; i < 12; ++i)
            if (n.month_abbreviations[i] == key) return std::pair{i + 1, language_code_of(code)};
    }
    return std::nullopt;
}

// The normalised last characters of the text before `end`: enough for a comparison with the end
// of the normalised whole prefix, without normalising the whole prefix each time.
std::string normalized_tail(std::string_view text, std::size_t end, std::size_t chars) {
    std::size_t start = end;
    std::size_t seen = 0;
    // Steps back over whole characters until one more than `chars` of them are not white space, or
    // the text begins. White space is not counted, so a run of spaces cannot crowd out the letters
    // needed for the comparison.
    while (start > 0 && seen <= chars) {
        start = previous_char_start(text, start);
        if (!util::is_white_space(char_at(text, start))) ++seen;
    }
    return normalize_date_text(text.substr(start, end - start));
}

// What a branch gives for a match.
enum class Outcome { Dropped, Consumed, Resolved };

// What a branch learns about a match. The defaults stand where a branch sets nothing: an ISO date
// without a weekday word is reported as "fr".
struct Candidate {
    Date date;
    DayPart hint = DayPart::NoDayPart;
    std::optional<int> weekday;
    std::string_view language = "fr";
    bool year_written = false;
    bool needs_confirmation = false;
};

// Meant for one run over one text. It keeps only views of the text and of the language list, so
// both must outlive it.
class Detection {
public:
    Detection(std::string_view text, Date today, std::span<const std::string> languages)
        : text_(text),
          today_(today),
          languages_(languages),
          patterns_(date_pattern_cache(languages)),
          sentences_(text) {}

    std::vector<DateMention> run() {
        // Every set is filled from the same template, so the group numbers are the same.
        static const DateGroups groups(patterns_.date_pattern);
        g_ = &groups;
        patterns_.date_pattern.for_each(text_, [&](const util::Match& m) {
            main_match(m);
            return true;
        });
        // Must come after the main pass: a day number already inside a full date is then in taken_
        // and is skipped.
        patterns_.prefixed_day.for_each(text_, [&](const util::Match& m) {
            prefixed_match(m);
            return true;
        });
        // The two passes append one after the other, so found_ is not in text order until here.
        std::stable_sort(found_.begin(), found_.end(),
                         [](const Found& a, const Found& b) { return a.start < b.start; });
        std::vector<DateMention> out;
        out.reserve(found_.size());
        for (auto& f : found_) out.push_back(std::move(f.mention));
        return out;
    }

private:
    struct Found {
        std::size_t start;
        DateMention mention;
    };

    // Searches the whole text once, on first need, and remembers the answer for the later dates.
    bool text_deadline() {
        if (!deadline_flag_) deadline_flag_ = patterns_.deadline_words.is_match(text_);
        return *deadline_flag_;
    }

    // A unit right after a number makes it an amount and not a day of the month, so callers reject
    // the match.
    bool unit_follows(std::size_t pos) const {
        return patterns_.unit_after_number.is_match(anchored_prefix(text_.substr(pos), 32));
    }

    void main_match(const util::Match& m) {
        const DateGroups& g = *g_;
        const std::size_t s = m.start(), e = m.end();
        if (taken_.overlaps(s, e)) return;

        Candidate c;
        if (has(m, g.wd)) {
            // A weekday word that is not recognised leaves the weekday empty, but the match may
            // still give a date.
            if (auto hit = weekday_of_word(str(m, g.wd), languages_)) {
                c.weekday = hit->weekday;
                c.language = hit->language;
            }
        }
        const bool weekday_recognised = c.weekday.has_value();

        // The first form whose groups are present wins, and no other branch is tried if it fails.
        // Dropped leaves the characters free for the second pass, Consumed blocks them without
        // giving a mention, and Resolved goes on to tail.
        Outcome outcome = Outcome::Dropped;
        if (has(m, g.rel))
            outcome = relative_day(m, e, c);
        else if (has(m, g.inn) && has(m, g.inu))
            outcome = count_of_days(m, c);
        else if (has(m, g.wdn) && has(m, g.dnum))
            outcome = weekday_and_day(m, e, c);
        else if (has(m, g.alone))
            outcome = lone_weekday(m, c);
        else if (has(m, g.iyear) && has(m, g.imonth) && has(m, g.iday))
            outcome = iso_date(m, s, e, c);
        else if ((has(m, g.day) || has(m, g.fday)) && (has(m, g.month) || has(m, g.fmonth)))
            outcome = day_and_month(m, c);
        else if (has(m, g.nday) && has(m, g.nmonth))
            outcome = numeric_date(m, e, c, weekday_recognised);

        if (outcome == Outcome::Consumed) taken_.take(s, e);
        if (outcome != Outcome::Resolved) return;
        tail(m, s, e, c);
    }

    Outcome relative_day(const util::Match& m, std::size_t e, Candidate& c) {
        const std::string rel = normalize_date_text(str(m, g_->rel));
        const std::size_t rel_chars = util::scalar_count(rel);
        std::size_t longest = 0;
        for (const auto& p : patterns_.morning_phrases)
            longest = std::max(longest, util::scalar_count(p));
        // A relative word can also be the end of a longer phrase for the morning. When the text up
        // to the end of the match closes with such a phrase, the word names no day there.
        if (longest > rel_chars) {
            const std::string prefix = normalized_tail(text_, e, longest);
            for (const auto& p : patterns_.morning_phrases)
                if (util::scalar_count(p) > rel_chars && prefix.ends_with(p))
                    return Outcome::Dropped;
        }
        for (const auto& code : languages_) {
            const auto& words = language_words(code);
            const auto& n = normalized_words(code);
            for (std::size_t i = 0; i < n.relative_words.size(); ++i) {
                // relative_words and relative_days are read with the same index, so both lists
                // must keep the same order.
                if (n.relative_words[i] != rel) continue;
                const RelativeDay& r = words.relative_days[i];
                switch (r.kind) {
                    case RelativeKind::Days:
                        // A past day gives no mention, but its characters are blocked so that the
                        // second pass cannot read a date in them.
                        if (r.day_offset < 0) return Outcome::Consumed;
                        c.date = add_days(today_, r.day_offset);
                        break;
                    case RelativeKind::EndOfWeek: {
                        const int t = weekday_number(today_);
                        // The end of the week is Friday, with 0 as Monday: Wednesday (2) adds 2
                        // days and Friday adds none. From Saturday and Sunday it is the coming
                        // Friday, 6 or 5 days ahead.
                        c.date = add_days(today_, t <= 4 ? 4 - t : (t == 5 ? 6 : 5));
                        break;
                    }
                    case RelativeKind::EndOfMonth:
                        c.date = last_day_of_month(today_);
                        break;
                }
                c.hint = r.day_part;
                // The date comes from the relative word alone, so a weekday matched beside it is
                // not kept as one to compare with the date.
                c.weekday.reset();
                c.language = "fr";
                return Outcome::Resolved;
            }
        }
        return Outcome::Dropped;
    }

    Outcome count_of_days(const util::Match& m, Candidate& c) {
        const std::string count = normalize_date_text(str(m, g_->inn));
        std::optional<unsigned> n = ascii_number(count);
        if (!n) {
            // Number words are looked up in all language codes, not in the order of languages_;
            // the first language that knows the word gives the value.
            for (auto code : language_codes) {
                const auto& words = language_words(code);
                const auto& norm = normalized_words(code);
                for (std::size_t i = 0; i < norm.number_words.size() && !n; ++i)
                    if (norm.number_words[i] == count) n = words.number_words[i].value;
                if (n) break;
            }
        }
        // The limit applies to the count before weeks are turned into days, so 60 weeks pass and
        // give 420 days.
        if (!n || *n < 1 || *n > 60) return Outcome::Dropped;
        const std::string unit = normalize_date_text(str(m, g_->inu));
        const bool weeks = std::find(patterns_.week_units.begin(), patterns_.week_units.end(),
                                     unit) != patterns_.week_units.end();
        c.date = add_days(today_, weeks ? 7 * static_cast<std::int64_t>(*n) : *n);
        c.weekday.reset();
        c.language = "fr";
        return Outcome::Resolved;
    }

    // The day number alone chooses the date, and the weekday is stored beside it without a check.
    // On 10 March 2025 "lundi 12" gives 12 March, a Wednesday, with weekday 0, so a caller can see
    // the mismatch.
    Outcome weekday_and_day(const util::Match& m, std::size_t e, Candidate& c) {
        if (unit_follows(e)) return Outcome::Dropped;
        auto d = day_number(str(m, g_->dnum));
        if (!d) return Outcome::Dropped;
        auto date = coming_day(today_, *d);
        if (!date) return Outcome::Dropped;
        c.date = *date;
        if (auto hit = weekday_of_word(str(m, g_->wdn), languages_)) {
            c.weekday = hit->weekday;
            c.language = hit->language;
        }
        return Outcome::Resolved;
    }

    Outcome lone_weekday(const util::Match& m, Candidate& c) {
        auto hit = weekday_of_word(str(m, g_->alone), languages_);
        if (!hit) return Outcome::Dropped;
        const int w = hit->weekday;
        const int t = weekday_number(today_);
        const std::size_t alone_start = m.start(static_cast<std::size_t>(g_->alone));
        // A weekday that closes a range is blocked and gives no date of its own.
        if (patterns_.weekday_range_before.is_match(window_before(text_, alone_start)))
            return Outcome::Consumed;
        // A weekday marked as last lies in the past, so it is blocked like a past relative day.
        if (has(m, g_->last) || has(m, g_->lastb)) return Outcome::Consumed;
        if (has(m, g_->nweek)) {
            // 7 - t days lead to the Monday of next week, and w counts on from there. On a
            // Wednesday (2), Friday (4) of next week is 5 + 4 = 9 days ahead.
            c.date = add_days(today_, (7 - t) + w);
        } else {
            // The remainder is negative in C++ when w is below t, hence the added 7: Monday (0) on
            // a Wednesday (2) gives -2, then 5. Today's own weekday means the one a week later,
            // never today.
            int d = ((w - t) % 7 + 7) % 7;
            if (d == 0) d = 7;
            c.date = add_days(today_, d);
        }
        c.weekday.reset();
        c.language = "fr";
        return Outcome::Resolved;
    }

    Outcome iso_date(const util::Match& m, std::size_t s, std::size_t e, Candidate& c) {
        // Checks the whole match, so that a piece of a longer chain of numbers is not read as a
        // date.
        if (glued_to_number(text_, s, e)) return Outcome::Dropped;
        auto y = ascii_number(str(m, g_->iyear));
        auto mo = ascii_number(str(m, g_->imonth));
        auto d = ascii_number(str(m, g_->iday));
        if (!y || !mo || !d) return Outcome::Dropped;
        auto date = valid_date(static_cast<int>(*y), *mo, *d);
        if (!date) return Outcome::Dropped;
        c.date = *date;
        c.year_written = true;
        return Outcome::Resolved;
    }

    Outcome day_and_month(const util::Match& m, Candidate& c) {
        // The day comes from one of two groups, for the form with the day first or the one with
        // the month first; month and year below are chosen the same way.
        auto d = day_number(has(m, g_->day) ? str(m, g_->day) : str(m, g_->fday));
        if (!d) return Outcome::Dropped;
        auto month_hit =
            month_of_word(has(m, g_->month) ? str(m, g_->month) : str(m, g_->fmonth), languages_);
        if (!month_hit) return Outcome::Dropped;
        // French is searched first and shares many month abbreviations ("Oct", "Nov", "novembre"
        // in Italian): a recognised weekday word tells the language better.
        if (!c.weekday) c.language = month_hit->second;
        std::optional<int> y;
        if (has(m, g_->year) || has(m, g_->fyear)) {
            // Digits of another script are no year.
            if (auto n = ascii_number(has(m, g_->year) ? str(m, g_->year) : str(m, g_->fyear))) {
                // Without a readable year y stays empty, and day_month_date picks the year.
                y = static_cast<int>(*n);
                c.year_written = true;
            }
        }
        auto date = day_month_date(today_, month_hit->first, *d, y);
        if (!date) return Outcome::Dropped;
        c.date = *date;
        return Outcome::Resolved;
    }

    Outcome numeric_date(const util::Match& m, std::size_t e, Candidate& c,
                         bool weekday_recognised) {
        // Measured from the day digits and not from the start of the match, which may begin with a
        // weekday word.
        if (glued_to_number(text_, m.start(static_cast<std::size_t>(g_->nday)), e))
            return Outcome::Dropped;
        std::optional<int> y;
        if (auto n = has(m, g_->nyear) ? ascii_number(str(m, g_->nyear)) : std::nullopt) {
            // Two-digit years belong to the 2000s: 25 becomes 2025.
            y = static_cast<int>(*n < 100 ? *n + 2000 : *n);
            c.year_written = true;
        }
        const std::string_view sep = str(m, g_->nsep);
        // "12.03" or "12-03" can also be a decimal number or a range. Without a weekday or a year
        // such a match is marked, and tail decides whether its surroundings support it; "12/03"
        // needs no such support.
        c.needs_confirmation = !weekday_recognised && !y && (sep == "." || sep == "-");
        if (unit_follows(e)) return Outcome::Dropped;
        auto d = ascii_number(str(m, g_->nday));
        auto mo = ascii_number(str(m, g_->nmonth));
        // The day is always read before the month, so "03/25" is dropped because of month 25. Day
        // 0 passes this test and is refused by valid_date.
        if (!d || !mo || *mo < 1 || *mo > 12 || *d > 31) return Outcome::Dropped;
        auto date = day_month_date(today_, *mo, *d, y);
        if (!date) return Outcome::Dropped;
        c.date = *date;
        return Outcome::Resolved;
    }

    // The words just before the date are tried first. Failing that, deadline wording anywhere in
    // the text marks the date, so one such word can mark several dates.
    bool deadline_before(std::size_t pos) {
        return patterns_.deadline_prefix_before.is_match(window_before(text_, pos)) ||
               text_deadline();
    }

    void tail(const util::Match& m, std::size_t s, std::size_t e, const Candidate& c) {
        const DateGroups& g = *g_;
        std::size_t search_end = e;
        // In "12.03. 15:00" the dot after the month belongs to the date, so the time search gets
        // an end behind it instead of taking the dot for the end of a sentence.
        if (str(m, g.nsep) == "." && text_.substr(e).starts_with(". ")) search_end = e + 1;
        auto time = parse_time_of_day(patterns_, text_, s, search_end, c.hint, taken_, sentences_);

        // An ambiguous number pair is kept if it has a time, a date prefix before it or a dot
        // right after it. Otherwise the return comes before its span is taken, which leaves it to
        // the second pass.
        if (c.needs_confirmation && !time) {
            const bool prefixed = patterns_.date_prefix_before.is_match(window_before(text_, s));
            if (!prefixed && !text_.substr(e).starts_with(".")) return;
        }
        const std::size_t span_start = time ? time->start : s;
        // A time can stand before the date and end before it, so the end is widened to cover the
        // date.
        const std::size_t span_end = time ? std::max(time->end, e) : e;
        taken_.take(span_start, span_end);

        DateMention mention;
        mention.text = std::string(util::trim(text_.substr(span_start, span_end - span_start)));
        mention.date_text = std::string(util::trim(text_.substr(s, e - s)));
        if (time) mention.time = time->time;
        mention.deadline = deadline_before(s);
        // The word is copied as written even if it was not recognised or the branch cleared the
        // weekday, so weekday_text can be set while weekday is empty.
        if (has(m, g.wd))
            mention.weekday_text = std::string(str(m, g.wd));
        else if (has(m, g.wdn))
            mention.weekday_text = std::string(str(m, g.wdn));
        // At most one form supplies the day, and it is kept as written, so "03" and "1er" stay
        // unchanged.
        for (int group : {g.day, g.fday, g.nday, g.dnum, g.iday})
            if (has(m, group)) {
                mention.day_text = std::string(str(m, group));
                break;
            }
        mention.numeric = has(m, g.nday);
        mention.iso = has(m, g.iday);
        mention.weekday = c.weekday;
        mention.language = std::string(c.language);
        mention.date = c.date;
        mention.year_written = c.year_written;
        // The sort key is the start of the whole span, which is the time's start when the time
        // stands first.
        found_.push_back({span_start, std::move(mention)});
    }

    // A day number without month or weekday is weak evidence, so anything around it that suggests
    // another kind of number rejects it before the date is worked out.
    void prefixed_match(const util::Match& m) {
        const std::size_t s = m.start(), e = m.end();
        if (taken_.overlaps(s, e)) return;
        if (unit_follows(e)) return;
        const std::string_view after = util::trim_start(text_.substr(e));
        if (!after.empty() && after[0] >= '0' && after[0] <= '9') return;
        // A colon, hyphen or slash right after the digits points to a clock time, a range or a
        // longer date.
        if (e < text_.size() && (text_[e] == ':' || text_[e] == '-' || text_[e] == '/')) return;
        // Looked up in the first pattern set used and kept for later ones, so the group must have
        // the same number in every set.
        static const int d_group = patterns_.prefixed_day.group_index("d");
        const std::size_t d_index = static_cast<std::size_t>(d_group);
        auto d = ascii_number(m.str(d_index));
        if (!d || *d < 1 || *d > 31) return;
        auto date = coming_day(today_, *d);
        if (!date) return;
        auto time =
            parse_time_of_day(patterns_, text_, s, e, DayPart::NoDayPart, taken_, sentences_);
        // Looks back from the digits and not from the start of the match, so the window also
        // covers the prefix.
        const bool deadline = deadline_before(m.start(d_index));
        if (!time && !deadline) return;
        const std::size_t span_start = time ? time->start : s;
        const std::size_t span_end = time ? time->end : e;
        taken_.take(span_start, span_end);

        DateMention mention;
        mention.text = std::string(util::trim(text_.substr(span_start, span_end - span_start)));
        mention.date_text = std::string(util::trim(text_.substr(s, e - s)));
        mention.day_text = std::string(m.str(d_index));
        mention.language = "fr";
        if (time) mention.time = time->time;
        mention.date = *date;
        mention.deadline = deadline;
        found_.push_back({span_start, std::move(mention)});
    }

    std::string_view text_;
    Date today_;
    std::span<const std::string> languages_;
    const DatePatterns& patterns_;
    // Set by run before the passes; the branches and tail read it without a check.
    const DateGroups* g_ = nullptr;
    SentenceIndex sentences_;
    // Spans already used by mentions or blocked by a branch; the time search receives it as well.
    TakenSpans taken_;
    std::optional<bool> deadline_flag_;
    std::vector<Found> found_;
};

}  // namespace

std::vector<std::string> date_languages(std::string_view language) {
    std::vector<std::string> out{"fr"};
    // Starts at 1 because "fr" is already in the list and is expected at index 0. For "en" the
    // result is fr, en, then the others in their usual order; an unknown code adds nothing here.
    for (std::size_t i = 1; i < language_codes.size(); ++i)
        if (language_codes[i] == language) out.emplace_back(language);
    for (auto code : language_codes)
        if (std::find(out.begin(), out.end(), code) == out.end()) out.emplace_back(code);
    return out;
}

std::vector<DateMention> find_dates(std::string_view text, Date today, std::string_view language) {
    // Held in a local because Detection keeps only a span of it. The mentions own their strings,
    // so the result does not depend on this list or on the text.
    const auto languages = date_languages(language);
    return Detection(text, today, languages).run();
}

// Looks one character past each end, and a second one if the first is a joiner. In "2024-05-12-1"
// the "-" after 12 is followed by 1, so the date is part of something longer.
bool glued_to_number(std::string_view text, std::size_t start, std::size_t end) {
    auto is_joiner = [](char32_t c) { return c == U'-' || c == U'.' || c == U'/' || c == U':'; };
    if (start > 0) {
        const std::size_t at = previous_char_start(text, start);
        const char32_t c = char_at(text, at);
        if (is_ascii_digit(c)) return true;
        if (is_joiner(c) && at > 0 && is_ascii_digit(char_before(text, at))) return true;
    }
    if (end < text.size()) {
        std::size_t pos = end;
        // A joiner counts only with a digit behind it, so a full stop that ends the sentence does
        // not make the number glued.
        if (is_joiner(util::decode_char(text, pos)) && is_ascii_digit(char_at(text, pos)))
            return true;
    }
    return false;
}

}  // namespace lumova::detect
