/*
 * Opens an agenda proposal in the chosen calendar, either through one of its two links or by
 * writing an iCalendar file and opening that. agenda_open picks the path, and only after a
 * successful opening does it close the pending action, save the choice in the settings and dismiss
 * the popup, in that order. The event comes back from the page, so its links and times are checked
 * before use. The outside effects go through OpenSeams, and a missing opener counts as success.
 */
#include "agenda/open.hpp"

#include <fmt/format.h>

#include <system_error>

#include "i18n/translate.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"
#include "util/encoding.hpp"
#include "util/json_reader.hpp"
#include "util/paths.hpp"

namespace lumova::agenda {

namespace {

std::expected<void, std::string> open_https(const std::string& url, const OpenSeams& seams) {
    // The links come back from the page: only a web address may reach the opener.
    if (!url.starts_with("https://"))
        return std::unexpected(std::string(i18n::translate("Adresse refusée.")));
    return seams.open ? seams.open(url) : std::expected<void, std::string>{};
}

std::expected<void, std::string> write_and_open_ics(const Event& event, const OpenSeams& seams) {
    // Both times are checked before anything touches the disk. ics_date_time only removes ":" and
    // "-", so a line break inside a time would otherwise become an extra line in the file.
    for (const std::string* t : {&event.start, &event.end})
        if (!is_wall_clock(*t))
            return std::unexpected(util::json_read::invalid_value(
                util::json_read::describe_string(*t), "a date and time YYYY-MM-DDTHH:MM:SS"));
    const std::filesystem::path dir = seams.cache_dir ? seams.cache_dir() : util::cache_dir();
    if (dir.empty() || !dir.is_absolute())
        return std::unexpected(std::string("le dossier de cache est introuvable"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    // The name is fixed, so each new export replaces the previous one in the cache folder.
    const std::filesystem::path path = dir / ics_file_name;
    if (auto error = util::write_file_atomic(path, write_ics(event), false))
        return std::unexpected(std::move(*error));
    return seams.open ? seams.open(path.string()) : std::expected<void, std::string>{};
}

}  // namespace

std::string escape_ics_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\n";
                // Skips the line feed of a CR LF pair, which would otherwise give a second escaped
                // break.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                break;
            default:
                // The cast matters: where char is signed, the bytes of "é" are negative and would
                // count as below 0x20, so accented letters would be dropped.
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) break;
                out += c;
        }
    }
    return out;
}

std::string ics_date_time(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ':' && c != '-') out += c;
    return out;
}

bool is_wall_clock(std::string_view t) {
    // Each "0" stands for any digit; the other characters must match exactly.
    constexpr std::string_view form = "0000-00-00T00:00:00";
    if (t.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '0') {
            if (t[i] < '0' || t[i] > '9') return false;
        } else if (t[i] != form[i]) {
            return false;
        }
    }
    return true;
}

std::string write_ics(const Event& e, std::uint64_t uid,
                      std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // The stamp is in UTC, hence its "Z", while DTSTART and DTEND carry no zone and so keep the
    // event's wall-clock time, such as 20250304T090000.
    const auto t = floor<seconds>(now);
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss hms(t - day);
    const std::string stamp =
        fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    return fmt::format(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//lumova//FR\r\nBEGIN:VEVENT\r\nUID:{:x}@{}"
        "\r\nDTSTAMP:{}\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\nLOCATION:{}\r\nDESCRIPTION:{}"
        "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        uid, ics_uid_domain, stamp, ics_date_time(e.start), ics_date_time(e.end),
        escape_ics_text(e.title), escape_ics_text(e.location), escape_ics_text(e.notes));
}

std::string write_ics(const Event& event) {
    return write_ics(event, util::random_u64(), util::clock().now());
}

std::expected<void, std::string> agenda_open(const Event& event, std::string_view target,
                                             const OpenSeams& seams) {
    std::expected<void, std::string> opened;
    if (target == "google")
        opened = open_https(event.google_url, seams);
    else if (target == "outlook")
        opened = open_https(event.outlook_url, seams);
    else if (target == "ics")
        opened = write_and_open_ics(event, seams);
    else
        return std::unexpected(std::string(i18n::translate("Agenda inconnu.")));
    // A failed opening leaves the pending action, the saved calendar and the popup as they were.
    if (!opened) return opened;

    if (seams.close_pending_action) seams.close_pending_action();
    auto saved =
        settings::update_settings([&](settings::Settings& s) { s.calendar = std::string(target); });
    // By now the opening is done and the pending action closed; a failed save is still reported,
    // and the popup is then not dismissed.
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (seams.dismiss_popup) seams.dismiss_popup();
    return {};
}

}  // namespace lumova::agenda
