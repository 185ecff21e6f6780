/*
 * Keeps usage counts and an estimate of the time saved, per day and over the lifetime, in a JSON
 * store. record_usage reads both parts, adds one use, writes them back and, when the lifetime
 * total crosses a milestone, leaves a summary in `pending`. show_milestone_toast later takes that
 * summary and displays it. Three mutexes guard separate things: the read-modify-write of the
 * store, the pending summary and the replaceable callbacks. Where two are nested, stats_lock is
 * taken first.
 */
#include "stats/stats.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "context/json_map.hpp"
#include "os/popup.hpp"
#include "shell/json_store.hpp"
#include "util/page_names.hpp"
#include "util/paths.hpp"

namespace lumova::stats {

namespace {

// In hours and in ascending order: passed_milestone relies on the order to find the highest one
// crossed and the one after it.
constexpr std::array<std::uint32_t, 11> milestones{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000};

std::mutex stats_lock;
std::mutex pending_mutex;
std::optional<UsageSummary> pending;

std::mutex seams_mutex;
StatsSeams& seams_slot() {
    static StatsSeams s;
    return s;
}
// Returns a copy, so a callback runs without seams_mutex held and may itself call set_stats_seams.
StatsSeams seams() {
    std::lock_guard lock(seams_mutex);
    return seams_slot();
}

std::int64_t now_seconds() {
    auto s = seams();
    if (s.now_seconds) return s.now_seconds();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool read_u32(const Json& v, std::uint32_t& out) {
    if (!v.is_number_integer()) return false;
    // Unsigned values are tested as such first: one above the int64 range would not survive the
    // signed read below. A number stored as a float, such as 3.0, has already been refused.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return false;
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(n);
    return true;
}

bool read_seconds(const Json& v, double& out) {
    if (v.is_null()) {
        out = 0;  // written for a value that was not finite
        return true;
    }
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

Json seconds_json(double s) {
    if (!std::isfinite(s)) return nullptr;
    return Json(s);  // a float: written with its fraction
}

}  // namespace

Json summary_json(const UsageSummary& s) {
    Json j = Json::object();
    j["hours"] = s.hours;
    j["nextHours"] = s.next_hours ? Json(*s.next_hours) : Json(nullptr);
    j["sinceMs"] = s.since_ms;
    return j;
}

// Accepts two forms: an array of five values in a fixed order, or an object with named keys. In an
// object, unknown keys are ignored and missing ones keep the defaults of Lifetime; a known key
// with a bad value fails the whole read.
std::expected<Lifetime, std::string> read_lifetime(const Json& value) {
    Lifetime l;
    if (value.is_array()) {
        if (value.size() != 5)
            return std::unexpected("durée de vie : tableau de cinq valeurs attendu");
        if (!read_u32(value[0], l.count) || !read_u32(value[1], l.texts) ||
            !read_u32(value[2], l.dictations) || !read_seconds(value[3], l.seconds_saved) ||
            !read_u32(value[4], l.first_day))
            return std::unexpected("durée de vie : valeur illisible");
        return l;
    }
    if (!value.is_object()) return std::unexpected("durée de vie : objet attendu");
    for (const auto& [k, v] : value.items()) {
        bool ok = true;
        if (k == "count")
            ok = read_u32(v, l.count);
        else if (k == "texts")
            ok = read_u32(v, l.texts);
        else if (k == "dictations")
            ok = read_u32(v, l.dictations);
        else if (k == "secondsSaved")
            ok = read_seconds(v, l.seconds_saved);
        else if (k == "firstDay")
            ok = read_u32(v, l.first_day);
        if (!ok) return std::unexpected("durée de vie : " + k + " illisible");
    }
    return l;
}

// Unknown keys are ignored and missing ones keep their defaults. A single unreadable count under
// "texts" rejects the whole day, including the counts already copied.
std::expected<Day, std::string> read_day(const Json& value) {
    if (!value.is_object()) return std::unexpected("jour : objet attendu");
    Day d;
    for (const auto& [k, v] : value.items()) {
        bool ok = true;
        if (k == "texts") {
            ok = v.is_object();
            if (ok)
                for (const auto& [skill, n] : v.items()) {
                    std::uint32_t c = 0;
                    if (!read_u32(n, c)) {
                        ok = false;
                        break;
                    }
                    d.texts[skill] = c;
                }
        } else if (k == "dictations")
            ok = read_u32(v, d.dictations);
        else if (k == "local")
            ok = read_u32(v, d.local);
        else if (k == "cloud")
            ok = read_u32(v, d.cloud);
        else if (k == "secondsSaved")
            ok = read_seconds(v, d.seconds_saved);
        if (!ok) return std::unexpected("jour : " + k + " illisible");
    }
    return d;
}

Json day_json(const Day& d) {
    Json j = Json::object();
    j["cloud"] = d.cloud;
    j["dictations"] = d.dictations;
    j["local"] = d.local;
    j["secondsSaved"] = seconds_json(d.seconds_saved);
    j["texts"] = context::map_to_json(d.texts);
    return j;
}

Json lifetime_json(const Lifetime& l) {
    Json j = Json::object();
    j["count"] = l.count;
    j["dictations"] = l.dictations;
    j["firstDay"] = l.first_day;
    j["secondsSaved"] = seconds_json(l.seconds_saved);
    j["texts"] = l.texts;
    return j;
}

std::optional<UsageSummary> passed_milestone(double before, double after, std::uint32_t first_day) {
    // Walks from the largest milestone down, so a jump over several reports just the highest: from
    // 3,500 s to 7,300 s crosses 1 h and 2 h, and gives hours 2 with next_hours 5.
    for (std::size_t i = milestones.size(); i-- > 0;) {
        double at = static_cast<double>(milestones[i]) * 3600.0;
        // Landing exactly on a milestone counts as passing it; the next call then starts at `at`,
        // fails the strict test and does not announce it again.
        if (before < at && at <= after) {
            UsageSummary s;
            s.hours = milestones[i];
            // Stays none at the last milestone, which summary_json writes as null.
            if (i + 1 < milestones.size()) s.next_hours = milestones[i + 1];
            // first_day is a number of days since the Unix epoch: day 20,000 becomes
            // 1,728,000,000,000 ms.
            s.since_ms = static_cast<std::int64_t>(first_day) * 86'400'000;
            return s;
        }
    }
    return std::nullopt;
}

std::filesystem::path stats_path() { return util::data_dir() / stats_file_name; }

// Holds stats_lock from reading the store to saving it, so two uses recorded at once cannot
// overwrite each other's counts. If the store does not open, the use is not counted.
void record_usage(shell::App& app, const UsageRecord& use, bool cloud) {
    std::lock_guard lock(stats_lock);
    std::int64_t secs = now_seconds();
    // Days are counted in UTC from the epoch; a clock set before 1970 gives day 0 instead of a
    // huge unsigned number.
    std::uint64_t today = secs < 0 ? 0 : static_cast<std::uint64_t>(secs) / 86400;

    auto opened = shell::open_store(stats_path());
    if (!opened) return;
    auto& store = *opened;

    std::map<std::uint64_t, Day> days;
    if (auto v = store->get("days"); v && v->is_object()) {
        for (const auto& [k, dv] : v->items()) {
            std::uint64_t n = 0;
            // The largest 64-bit number has 20 digits. The digits are checked by hand because
            // stoull would accept leading blanks, a sign or trailing characters; a 20-digit key
            // that is still too large makes it throw, which is caught below.
            bool number = !k.empty() && k.size() <= 20;
            for (char c : k)
                if (c < '0' || c > '9') number = false;
            if (number) {
                try {
                    n = std::stoull(k);
                } catch (...) {
                    number = false;
                }
            }
            auto d = number ? read_day(dv) : std::unexpected(std::string("clé"));
            if (!d) {
                days.clear();  // one bad entry empties the whole history
                break;
            }
            days[n] = std::move(*d);
        }
    }
    // Keeps today and the 59 days before it: on day 100, day 41 stays and day 40 goes. The first
    // comparison prevents the unsigned subtraction from wrapping for a day later than today, which
    // is kept.
    std::erase_if(days, [&](const auto& e) { return e.first < today && today - e.first > 59; });

    Day& day = days[today];
    // Remembered so that the lifetime total can grow by exactly what this use adds to the day.
    double before_day = day.seconds_saved;
    bool is_text = false;
    if (const auto* w = std::get_if<Written>(&use)) {
        ++day.texts[w->skill];
        // A written word counts for 3 seconds, a reworked or dictated one for 1: 100 words add 300
        // s here and 100 s in the other branches.
        day.seconds_saved += 3.0 * static_cast<double>(w->words);
        is_text = true;
    } else if (const auto* r = std::get_if<Reworked>(&use)) {
        ++day.texts[r->skill];
        day.seconds_saved += static_cast<double>(r->words);
        is_text = true;
    } else if (const auto* d = std::get_if<Dictated>(&use)) {
        ++day.dictations;
        day.seconds_saved += static_cast<double>(d->words);
    }
    ++(cloud ? day.cloud : day.local);

    Lifetime life;
    // An unreadable lifetime is dropped and counting starts again from the defaults, with today as
    // first day.
    if (auto v = store->get("lifetime"))
        if (auto l = read_lifetime(*v)) life = *l;
    if (life.count == 0) life.first_day = static_cast<std::uint32_t>(today);
    ++life.count;
    if (is_text)
        ++life.texts;
    else
        ++life.dictations;
    double before_total = life.seconds_saved;
    life.seconds_saved = before_total + (day.seconds_saved - before_day);

    if (auto m = passed_milestone(before_total, life.seconds_saved, life.first_day)) {
        std::lock_guard plock(pending_mutex);
        // Replaces a milestone that has not been shown yet, so the latest one wins.
        pending = *m;
    }

    // The object is rebuilt from the map, so the days erased above also leave the store.
    Json days_json = Json::object();
    for (const auto& [n, d] : days) days_json[std::to_string(n)] = day_json(d);
    store->set("days", std::move(days_json));
    store->set("lifetime", lifetime_json(life));
    (void)store->save();

    // Runs with stats_lock still held: a callback that called record_usage on this thread would
    // lock the same mutex twice.
    if (auto s = seams(); s.stats_changed) s.stats_changed(app);
}

void show_milestone_toast(shell::App& app) {
    std::optional<UsageSummary> shown;
    {
        std::lock_guard lock(pending_mutex);
        // Takes and clears the summary in one step under the lock, so it is shown once even with
        // two callers; the display itself happens after the lock is released.
        shown.swap(pending);
    }
    if (!shown) return;
    auto s = seams();
    if (s.show_toast) {
        s.show_toast(app, *shown);
        return;
    }
    os::show_popup_drawn(app, os::PopupMode::Toast,
                         os::BarEvent{util::names::lumova_toast, summary_json(*shown)});
}

// Gives a day number, not a time. A lifetime with a count of 0 gives none, since first_day is set
// by the first recorded use.
std::optional<std::int64_t> first_day() {
    auto opened = shell::open_store(stats_path());
    if (!opened) return std::nullopt;
    auto v = (*opened)->get("lifetime");
    if (!v) return std::nullopt;
    auto l = read_lifetime(*v);
    if (!l || l->count == 0) return std::nullopt;
    return l->first_day;
}

// Looks at the summary without clearing it, so the toast can still be shown afterwards.
std::optional<UsageSummary> pending_milestone() {
    std::lock_guard lock(pending_mutex);
    return pending;
}

void set_stats_seams(StatsSeams s) {
    std::lock_guard lock(seams_mutex);
    seams_slot() = std::move(s);
}

}  // namespace lumova::stats
