#pragma once
// Reading a time of day next to a date: after it, before it, or later in a sentence that speaks
// of a meeting.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/patterns.hpp"
#include "detect_words/words.hpp"

namespace lumova::detect {

struct TimeOfDay {
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// A byte range [start, end) of a text.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct TimeFound {
    TimeOfDay time;
    std::size_t start;
    std::size_t end;
};

// The spans earlier matches took, kept as their union: a range overlaps the union exactly when it
// overlaps one of the spans, for the non-empty ranges the detection asks about.
class TakenSpans {
public:
    TakenSpans() = default;
    explicit TakenSpans(std::span<const Span> spans);
    void take(std::size_t start, std::size_t end);
    bool overlaps(std::size_t start, std::size_t end) const;
    // The largest end of a span ending at or before the position (0 when none).
    std::size_t last_end_before(std::size_t position) const;

private:
    std::vector<Span> merged_;  // sorted, disjoint, not touching
};

// The words that may follow a bare hour ("à 9 pile", "at 10 sharp").
extern const std::array<std::string_view, 62> after_hour_words;

// A line feed, "!", "?", or a "." followed by white space.
bool is_sentence_break(std::string_view text, std::size_t position, char32_t c);

// One match of a time pattern turned into a time of day, or refused. `rest` is the text from the
// end of the match on.
std::optional<TimeOfDay> interpret_time(const DatePatterns& patterns, const util::Match& match,
                                        std::string_view rest, DayPart default_part);

// The time of day that belongs to the date [date_start, date_end) of the text, with the span
// that covers both.
std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, const TakenSpans& taken);
std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, std::span<const Span> taken);

// What one detection call learns once about its text and reuses for every date in it.
class SentenceIndex {
public:
    explicit SentenceIndex(std::string_view text) : text_(text) {}
    // The sentence around [start, end): after the last break before start, up to the first break
    // at or after end.
    Span sentence_around(std::size_t start, std::size_t end);
    // Whether the meeting words occur in the sentence (looked up once per sentence).
    bool has_meeting_words(const DatePatterns& patterns, Span sentence);

private:
    void index();
    std::string_view text_;
    bool indexed_ = false;
    std::vector<std::size_t> breaks_;  // byte positions of the break characters, ascending
    std::map<std::pair<std::size_t, std::size_t>, bool> meeting_;  // sentence → meeting words seen
};

std::optional<TimeFound> parse_time_of_day(const DatePatterns& patterns, std::string_view text,
                                           std::size_t date_start, std::size_t date_end,
                                           DayPart default_part, const TakenSpans& taken,
                                           SentenceIndex& sentences);

// A view of `rest` long enough for a pattern anchored at its start whose match holds at most
// `max_chars` characters besides white space and commas; so a search does not check the UTF-8 of
// the whole remaining text each time.
std::string_view anchored_prefix(std::string_view rest, std::size_t max_chars);

}  // namespace lumova::detect
