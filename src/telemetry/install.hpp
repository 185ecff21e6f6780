#pragma once
// The telemetry facts of an installation that the start-up decides: whether telemetry runs at
// all, the installation's identifier and date, and the machine's memory class.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace lumova::telemetry {

// False only when LUMOVA_TELEMETRY is exactly "0".
bool telemetry_enabled();
bool telemetry_enabled(std::optional<std::string_view> env_value);

// A lower-case version-4 UUID: 36 characters, hyphens at 8, 13, 18 and 23, "4" at 14 and one of
// 8, 9, a, b at 19.
bool is_valid_install_id(std::string_view id);

// A new identifier of that form from 16 strong random bytes; the random source's error otherwise.
std::expected<std::string, std::string> draw_install_id();
// The same from given bytes (16 of them).
std::string install_id_from_bytes(std::string_view bytes);

// "YYYY-MM-DD" of the earlier of today and the first day of use (days since 1970-01-01).
std::string installed_date(const util::LocalDateTime& today, std::optional<std::int64_t> first_day);

// Total memory in GiB cut to a whole number, clamped to 32 bits, in its class: "<8", "8-12",
// "12-16", "16-32" or "32+".
std::string ram_bucket(double gib);
// The local engine can run: at least 7.0 GiB before rounding.
inline constexpr double local_engine_min_gib = 7.0;
bool local_possible(double gib);

// MemTotal of a /proc/meminfo text in GiB (0 when missing), and of this machine.
double mem_total_gib(std::string_view meminfo);
double machine_mem_total_gib();

// The part of the telemetry state the start-up fills.
struct InstallRecord {
    std::string install;    // the identifier
    std::string installed;  // the installation date
};

enum class StartOutcome { Known, FirstStart, DrawFailed };

// The first-start rule: a record without a valid identifier gets a new one and its date. When
// the draw fails the record is left as it is and the first-start work waits for the next start.
StartOutcome apply_first_start(
    InstallRecord& record, const util::LocalDateTime& today, std::optional<std::int64_t> first_day,
    const std::function<std::expected<std::string, std::string>()>& draw = draw_install_id);

}  // namespace lumova::telemetry
