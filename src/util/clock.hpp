#pragma once
// Time is read through a Clock so tests can fix "now" and today's date.
#include <chrono>
#include <cstdint>
#include <memory>

namespace lumova::util {

struct LocalDateTime {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0;
    int weekday = 4;                      // 0 = Monday … 6 = Sunday
    std::int64_t utc_offset_seconds = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
    // The local calendar date and time of now().
    virtual LocalDateTime local_now() const;
    // The local date and time of any instant (the process's time zone).
    virtual LocalDateTime to_local(std::chrono::system_clock::time_point t) const;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
};

// A clock that stands still until advanced; local time is UTC plus the given offset.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point t, std::int64_t utc_offset_seconds = 0);
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    LocalDateTime to_local(std::chrono::system_clock::time_point t) const override;
    void advance(std::chrono::nanoseconds d);
    void set(std::chrono::system_clock::time_point t);

private:
    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point mono_;
    std::int64_t offset_;
};

// The process-wide clock (the system clock unless a test installed another).
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> c);

// Milliseconds since the Unix epoch of now().
std::int64_t now_ms();
// Day of the week (0 = Monday) of a proleptic Gregorian date.
int weekday_of(int year, int month, int day);
// Days since 1970-01-01 of a date, and back.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);
int days_in_month(int year, int month);

}  // namespace lumova::util
