/*
 * Turns instants into calendar dates and times with integer arithmetic, and holds the replaceable
 * process-wide clock. Both the system and the fixed clock end in from_epoch_seconds, which adds a
 * UTC offset, splits the result into days and seconds, and derives the date and weekday from the
 * days. The installed clock sits in one slot guarded by a mutex.
 */
#include "util/clock.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

namespace lumova::util {

// Counts years from March, so the leap day falls last and month lengths follow one formula.
// 1970-01-01 becomes year 1969, era 4, year 369 of the era, day 306: 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil. Day 0 gives era 4 and day 135080 of it, then year 369, day 306 and
// month index 10 counted from March, which is January, so the year goes up by one to 1970.
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int weekday_of(int year, int month, int day) {
    std::int64_t days = days_from_civil(year, month, day);
    // 1970-01-01 was a Thursday (3 when Monday is 0).
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

// The month must be 1 to 12, as it indexes the table unchecked.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

namespace {
LocalDateTime from_epoch_seconds(std::int64_t secs, std::int64_t offset) {
    std::int64_t local = secs + offset;
    // Rounds down, not toward zero, so the remainder is never negative: -1 gives day -1 and 86399
    // seconds, 23:59:59.
    std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    std::int64_t rem = local - days * 86400;
    LocalDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem % 3600 / 60);
    t.second = static_cast<int>(rem % 60);
    t.weekday = weekday_of(t.year, t.month, t.day);
    t.utc_offset_seconds = offset;
    return t;
}
}  // namespace

LocalDateTime Clock::local_now() const { return to_local(now()); }

LocalDateTime Clock::to_local(std::chrono::system_clock::time_point t) const {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // The offset is the one in force at that instant, so daylight saving time is respected.
    return from_epoch_seconds(static_cast<std::int64_t>(tt), tm.tm_gmtoff);
}

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

FixedClock::FixedClock(std::chrono::system_clock::time_point t, std::int64_t utc_offset_seconds)
    : wall_(t), mono_(std::chrono::steady_clock::now()), offset_(utc_offset_seconds) {}
std::chrono::system_clock::time_point FixedClock::now() const { return wall_; }
std::chrono::steady_clock::time_point FixedClock::monotonic() const { return mono_; }
LocalDateTime FixedClock::to_local(std::chrono::system_clock::time_point t) const {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return from_epoch_seconds(secs, offset_);
}
void FixedClock::advance(std::chrono::nanoseconds d) {
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    mono_ += d;
}
// Moves wall time only; advance moves the monotonic time as well.
void FixedClock::set(std::chrono::system_clock::time_point t) { wall_ = t; }

namespace {
std::mutex clock_mutex;
std::shared_ptr<const Clock>& clock_slot() {
    static std::shared_ptr<const Clock> slot = std::make_shared<SystemClock>();
    return slot;
}
}  // namespace

const Clock& clock() {
    std::lock_guard lock(clock_mutex);
    // The clock installed at a time stays alive for the process: tests swap it rarely.
    static thread_local std::shared_ptr<const Clock> keep;
    // This thread's share keeps the returned reference valid after set_clock, until the thread
    // calls clock() again.
    keep = clock_slot();
    return *keep;
}

void set_clock(std::shared_ptr<const Clock> c) {
    std::lock_guard lock(clock_mutex);
    clock_slot() = c ? std::move(c) : std::make_shared<SystemClock>();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
}

}  // namespace lumova::util
