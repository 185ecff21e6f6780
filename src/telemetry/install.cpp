/*
 * Works out whether telemetry is on, which identifier and date stand for this installation, and
 * how much memory the machine has. apply_first_start keeps a valid stored identifier and otherwise
 * writes a new one with its date. Memory goes from the text of /proc/meminfo to GiB, the unit
 * ram_bucket and local_possible take. Those two cut differently: 7.5 GiB is in class "<8" and
 * still enough for the local engine.
 */
#include "telemetry/install.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "util/encoding.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace lumova::telemetry {

bool telemetry_enabled(std::optional<std::string_view> env_value) {
    return !(env_value && *env_value == "0");
}

bool telemetry_enabled() {
    const char* v = std::getenv("LUMOVA_TELEMETRY");
    if (v == nullptr) return true;
    return telemetry_enabled(std::string_view(v));
}

// Upper-case digits are refused, so a record holding them is treated as a first start.
bool is_valid_install_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    const char variant = id[19];
    return id[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string install_id_from_bytes(std::string_view bytes) {
    // Longer input is cut and shorter input filled with zero bytes, so the fixed indexes below
    // exist.
    std::string b(bytes.substr(0, 16));
    b.resize(16, '\0');
    // Sets the version and variant digits that is_valid_install_id expects: 0xff becomes 0x4f here
    // and 0xbf in byte 8, giving "4" at 14 and "b" at 19.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    const std::string hex = util::hex_encode(b);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

std::expected<std::string, std::string> draw_install_id() {
    auto bytes = util::try_random_bytes(16);
    if (!bytes) return std::unexpected(bytes.error());
    return install_id_from_bytes(*bytes);
}

std::string installed_date(const util::LocalDateTime& today,
                           std::optional<std::int64_t> first_day) {
    std::int64_t day = util::days_from_civil(today.year, today.month, today.day);
    if (first_day && *first_day < day) day = *first_day;
    int y = 0, m = 0, d = 0;
    util::civil_from_days(day, y, m, d);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::string ram_bucket(double gib) {
    // Cut, not rounded: 7.5 GiB is still a machine below 8.
    double whole = std::trunc(gib);
    if (!(whole >= 0)) whole = 0;  // NaN and negatives
    // Converting a double outside the 32-bit range is undefined behaviour, so infinity and huge
    // sizes stop here.
    if (whole > 4294967295.0) whole = 4294967295.0;
    const auto g = static_cast<std::uint32_t>(whole);
    if (g < 8) return "<8";
    if (g < 12) return "8-12";
    if (g < 16) return "12-16";
    if (g < 32) return "16-32";
    return "32+";
}

bool local_possible(double gib) { return gib >= local_engine_min_gib; }

double mem_total_gib(std::string_view meminfo) {
    for (std::string_view rest = meminfo; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.starts_with("MemTotal:")) continue;
        line.remove_prefix(9);
        line = util::trim(line);
        double kib = 0;
        std::size_t i = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            kib = kib * 10 + (line[i] - '0');
            ++i;
        }
        // The figure is in units of 1024 bytes: 16384000 gives 15.625 GiB, class "12-16".
        return kib * 1024.0 / (1024.0 * 1024.0 * 1024.0);
    }
    return 0;
}

double machine_mem_total_gib() {
    // An unreadable file counts as 0 GiB: the lowest class, and no local engine.
    return mem_total_gib(util::read_file("/proc/meminfo").value_or(""));
}

StartOutcome apply_first_start(
    InstallRecord& record, const util::LocalDateTime& today, std::optional<std::int64_t> first_day,
    const std::function<std::expected<std::string, std::string>()>& draw) {
    if (is_valid_install_id(record.install)) return StartOutcome::Known;
    // The record is written only after the draw has succeeded. A malformed identifier loses its
    // stored date too, as both are set together.
    auto id = draw();
    if (!id) return StartOutcome::DrawFailed;
    record.install = std::move(*id);
    record.installed = installed_date(today, first_day);
    return StartOutcome::FirstStart;
}

}  // namespace lumova::telemetry
