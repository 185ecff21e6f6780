/*
 * Follows actions and dictations from start to outcome and records one event when the outcome is
 * known. A finished action or dictation waits in its own single slot; an insertion, a new opening
 * of the bar or the next action takes it out, adds the outcome and records it. Taking empties the
 * slot under its lock, so two closings cannot record the same event twice. Action outcomes that
 * count as real use also feed the activation count in the stored record. Durations and word counts
 * are rounded or sorted into ranges before they are recorded.
 */
#include "telemetry/tracking.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "log/log.hpp"
#include "telemetry/install.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"

namespace lumova::telemetry {

namespace {

std::mutex seams_mutex;
TrackingSeams seams;

std::mutex action_mutex;
// Holds an action whose answer is ready but whose outcome is not yet known.
std::optional<Json> pending_action;
constexpr std::uint64_t max_relances = 100;
std::mutex dictation_mutex;
std::optional<Json> pending_dictation;
std::mutex entry_mutex;
// How the bar was last opened; start_action_tracking() puts it into the event when no files come
// with the action.
std::string entry = "vide";

// Returns a copy, so the callbacks run without seams_mutex held and may replace the seams
// themselves.
TrackingSeams current_seams() {
    std::lock_guard lock(seams_mutex);
    return seams;
}

void record(const std::optional<std::string>& name, Json props) {
    auto s = current_seams();
    if (s.record)
        s.record(name, std::move(props));
    else
        record_event(name, std::move(props));
}

std::optional<Json> take(std::mutex& m, std::optional<Json>& slot) {
    std::lock_guard lock(m);
    std::optional<Json> out = std::move(slot);
    // Needed because a moved-from optional still counts as holding a value; without the reset a
    // second closing would record an empty event.
    slot.reset();
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Days since 1970-01-01 of a "%Y-%m-%d" date.
std::optional<std::int64_t> parse_day(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // `tail` must stay unread: a fourth match means extra characters, and the count is then 4
    // instead of 3.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
        return std::nullopt;
    // Refuses days that the month lacks, such as 30 February.
    if (m < 1 || m > 12 || d < 1 || d > util::days_in_month(y, m)) return std::nullopt;
    return util::days_from_civil(y, m, d);
}

// Counts a real use in the first week; gives the day of an activation it completes.
std::optional<std::int64_t> count_real_use() {
    if (!telemetry_enabled()) return std::nullopt;
    std::optional<std::int64_t> activated_on;
    // Held from the load to the save, so that two uses at once are both counted.
    std::lock_guard lock(state_lock());
    State s = load_telemetry_state();
    // Without a readable installation date no use can be placed in the first week, and nothing is
    // counted.
    if (auto installed = parse_day(s.installed)) {
        const auto now = util::clock().local_now();
        // A clock set back before the installation date counts as day 0.
        const std::int64_t d = std::max<std::int64_t>(
            0, util::days_from_civil(now.year, now.month, now.day) - *installed);
        // Days 0 to 6 make up the first week. Once activated, further uses are not counted, so the
        // activation is reported once.
        if (d <= 6 && !s.activated) {
            ++s.used_count;
            const auto day = static_cast<std::uint32_t>(d);
            if (std::find(s.used_days.begin(), s.used_days.end(), day) == s.used_days.end())
                s.used_days.push_back(day);
            // Needs three uses over at least two different days. Three uses on day 0 give count 3
            // but one day, so no; a fourth on day 2 gives days 0 and 2, and the function returns
            // 2.
            s.activated = s.used_count >= 3 && s.used_days.size() >= 2;
            if (s.activated) activated_on = d;
        }
    }
    save_telemetry_state(s);
    return activated_on;
}

// Anything other than Local reads as "cloud", so the caller must rule out Unknown first.
const char* engine_label(KnownEngine e) { return e == KnownEngine::Local ? "local" : "cloud"; }

}  // namespace

void set_tracking_seams(TrackingSeams s) {
    std::lock_guard lock(seams_mutex);
    seams = std::move(s);
}

// Empties both slots without recording what they held.
void reset_tracking() {
    take(action_mutex, pending_action);
    take(dictation_mutex, pending_dictation);
    set_bar_entry("vide");
}

// Each lower bound belongs to its range: 49 gives "<50" and 50 gives "50-200".
std::string words_bucket(std::uint64_t words) {
    if (words < 50) return "<50";
    if (words < 200) return "50-200";
    if (words < 1000) return "200-1000";
    if (words < 5000) return "1000-5000";
    return "5000+";
}

// Bounds work as for words: 30 seconds falls in "30s-2min" and 120 in "2min+".
std::string dictation_duration_bucket(std::uint64_t seconds) {
    if (seconds < 10) return "<10s";
    if (seconds < 30) return "10-30s";
    if (seconds < 120) return "30s-2min";
    return "2min+";
}

// Rounds to the nearest 100 ms within 0 to one hour: 1249 gives 1200 and 1250 gives 1300.
std::int64_t rounded_ms(std::chrono::nanoseconds duration) {
    constexpr std::int64_t cap = 3'600'000;
    std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    ms = std::clamp<std::int64_t>(ms, 0, cap);
    return std::min(cap, (ms + 50) / 100 * 100);
}

// Names must match exactly, case included; an unknown or absent one gives "autre".
std::string app_category(const std::optional<std::string>& app) {
    struct Row {
        const char* name;
        const char* category;
    };
    static constexpr Row table[] = {
        {"Gmail", "mail"},
        {"Outlook", "mail"},
        {"Outlook web", "mail"},
        {"Thunderbird", "mail"},
        {"Courrier", "mail"},
        {"Word", "traitement_texte"},
        {"Google Docs", "traitement_texte"},
        {"Notion", "traitement_texte"},
        {"Excel", "tableur"},
        {"Teams", "messagerie"},
        {"Slack", "messagerie"},
        {"Discord", "messagerie"},
        {"WhatsApp", "messagerie"},
        {"Telegram", "messagerie"},
        {"Signal", "messagerie"},
        {"Instagram", "messagerie"},
        {"LinkedIn", "messagerie"},
        {"Crisp", "messagerie"},
        {"Zendesk", "messagerie"},
        {"HubSpot", "messagerie"},
        {"un navigateur web", "navigateur"},
    };
    if (app)
        for (const auto& r : table)
            if (*app == r.name) return r.category;
    return "autre";
}

std::string file_kind(const std::optional<std::string>& content_kind, std::string_view file_name) {
    // Only these three content kinds override the extension; any other is ignored and the file
    // name decides.
    if (content_kind &&
        (*content_kind == "image" || *content_kind == "audio" || *content_kind == "scan"))
        return *content_kind;
    // Uses the last dot and ignores case, so "plan.v2.DOCX" gives "word". A name without a dot, or
    // with an extension not in the table, ends as "pdf".
    const auto dot = file_name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? "" : lower(file_name.substr(dot + 1));
    struct Row {
        const char* ext;
        const char* kind;
    };
    static constexpr Row table[] = {
        {"docx", "word"},        {"doc", "word"},         {"odt", "word"},
        {"rtf", "word"},         {"txt", "word"},         {"md", "word"},
        {"xlsx", "tableur"},     {"xlsm", "tableur"},     {"xls", "tableur"},
        {"csv", "tableur"},      {"ods", "tableur"},      {"pptx", "presentation"},
        {"ppt", "presentation"}, {"odp", "presentation"}, {"eml", "email"},
        {"msg", "email"},
    };
    for (const auto& r : table)
        if (ext == r.ext) return r.kind;
    return "pdf";
}

void set_bar_entry(const std::string& e) {
    std::lock_guard lock(entry_mutex);
    entry = e;
}

std::string bar_entry() {
    std::lock_guard lock(entry_mutex);
    return entry;
}

void track_bar_opened(const std::string& entry_point) {
    // A new opening abandons whatever still waited for its outcome.
    close_pending_action("annule");
    close_pending_dictation();
    set_bar_entry(entry_point);
    record("barre_ouverte", build_one_prop("entree", entry_point));
}

std::shared_ptr<ActionContext> start_action_tracking(
    const std::string& skill, std::string_view mission, std::optional<std::size_t> words,
    bool with_files, const std::optional<std::string>& app, const TrackingInputs& inputs) {
    // A dictation still waiting was used to feed this action, so it is closed as inserted, with
    // "skill" as what followed.
    if (auto d = take(dictation_mutex, pending_dictation))
        record_dictation_event(std::move(*d), "insere", "skill");
    close_pending_action("annule");
    Json props = Json::object();
    props["skill"] = skill;
    props["mission"] = std::string(mission);
    // Files take precedence over the way the bar was opened.
    props["entree"] = with_files ? std::string("fichier") : bar_entry();
    props["appli"] = app_category(app);
    props["hors_ligne"] = inputs.offline;
    // Starting values: bump_relances() raises this one later, and set_pending_action() replaces
    // "parties".
    props["relances"] = 0;
    props["parties"] = 0;
    if (words) props["taille"] = words_bucket(*words);
    if (with_files && inputs.files) {
        const auto& files = *inputs.files;
        // One readable file gives its own kind even among unreadable ones, and several give
        // "plusieurs". With none readable, the first file's kind is used, or "pdf" for an empty
        // list.
        const auto readable =
            std::count_if(files.begin(), files.end(), [](auto& f) { return f.readable; });
        if (readable == 1)
            props["fichier"] =
                std::find_if(files.begin(), files.end(), [](auto& f) { return f.readable; })->kind;
        else if (readable > 1)
            props["fichier"] = "plusieurs";
        else
            props["fichier"] = files.empty() ? std::string("pdf") : files.front().kind;
    }
    return std::make_shared<ActionContext>(ActionContext::Clock::now(), std::move(props));
}

// Moves the properties out and leaves an empty object behind, so it can be called usefully once
// per context.
Json build_timing_props(ActionContext& context, KnownEngine engine) {
    const auto now = ActionContext::Clock::now();
    const std::int64_t total = now < context.start ? 0 : rounded_ms(now - context.start);
    // Without a first answer, the latency equals the whole duration.
    std::int64_t latency = total;
    if (auto first = context.first_answer())
        latency = *first < context.start ? 0 : rounded_ms(*first - context.start);
    Json props = std::move(context.properties);
    context.properties = Json::object();
    props["duree_ms"] = total;
    props["latence_ms"] = latency;
    const std::uint8_t engines = context.engines();
    props["bascule"] = engines == ActionContext::engines_both;
    // The engine named by the caller wins. Otherwise the engines noted in the context decide, and
    // if both or neither ran, "ia" is left out.
    if (engine != KnownEngine::Unknown)
        props["ia"] = engine_label(engine);
    else if (engines == ActionContext::engine_local)
        props["ia"] = "local";
    else if (engines == ActionContext::engine_other)
        props["ia"] = "cloud";
    else
        props.erase("ia");
    return props;
}

void set_pending_action(ActionContext& context, KnownEngine engine,
                        std::optional<std::size_t> words, std::size_t parts) {
    Json props = build_timing_props(context, engine);
    // Replaces the size set at the start, if any; without a count the earlier value stays.
    if (words) props["taille"] = words_bucket(*words);
    props["parties"] = std::min<std::size_t>(parts, 1000);
    std::lock_guard lock(action_mutex);
    pending_action = std::move(props);  // an earlier request still pending goes unrecorded
}

void bump_relances() {
    std::lock_guard lock(action_mutex);
    if (!pending_action) return;
    // operator[] adds a null when the key is missing; a null or malformed counter then starts at
    // 1.
    auto& r = (*pending_action)["relances"];
    // The event's schema takes at most 100 follow-ups: past it the event would be refused.
    const bool counted =
        r.is_number_unsigned() || (r.is_number_integer() && r.get<std::int64_t>() >= 0);
    // The sum is capped, so a counter at 100 stays at 100.
    r = counted ? std::min<std::uint64_t>(r.get<std::uint64_t>() + 1, max_relances) : 1;
}

void close_pending_action(const std::string& outcome) {
    // Does nothing when no action waits, so it can be called without checking first.
    if (auto p = take(action_mutex, pending_action)) track_action_outcome(std::move(*p), outcome);
}

void track_action_outcome(Json properties, const std::string& outcome) {
    properties["issue"] = outcome;
    track_active_day();
    record("action", std::move(properties));
    // These outcomes mean the result was put to use; others, such as "annule", are recorded but do
    // not count towards activation.
    if (outcome == "insere" || outcome == "envoye" || outcome == "copie") {
        if (auto d = count_real_use()) record("activation", build_one_prop("jours", *d));
    }
}

void finish_dictation_tracking(const TrackingHooks& hooks, const std::string& engine, bool hold,
                               std::uint64_t seconds, std::chrono::milliseconds latency,
                               std::uint64_t words, const std::optional<std::string>& outcome) {
    Json props = Json::object();
    props["mode"] = hold ? "talkie" : "silence";
    props["duree"] = dictation_duration_bucket(seconds);
    props["mots"] = words_bucket(words);
    props["latence_ms"] = rounded_ms(latency);
    const bool local = engine == "local";
    // "remote" and "cloud" are reported alike; any other engine name leaves "ia" out.
    const bool cloud = engine == "cloud" || engine == "remote";
    if (local || cloud) props["ia"] = local ? "local" : "cloud";
    auto s = current_seams();
    const std::string line =
        fmt::format("dictée : terminée, {} mot(s), {}, {}", words, outcome.value_or("texte prêt"),
                    local ? "local" : (cloud ? "cloud" : "aucune IA"));
    if (s.log)
        s.log(line);
    else
        log::log_line(line);
    // An outcome known already is recorded at once. Otherwise the text is ready and the event
    // waits for record_insertion_outcome(), the next action or the next opening.
    if (outcome) {
        // The hook hears true for an empty dictation and false when text is ready; other outcomes
        // do not call it.
        if (*outcome == "vide" && hooks.report_empty_dictation) hooks.report_empty_dictation(true);
        record_dictation_event(std::move(props), *outcome, "aucune");
        return;
    }
    if (hooks.report_empty_dictation) hooks.report_empty_dictation(false);
    std::lock_guard lock(dictation_mutex);
    // Replaces a dictation still waiting, which then goes unrecorded.
    pending_dictation = std::move(props);
}

void record_dictation_event(Json properties, const std::string& issue, const std::string& suite) {
    properties["issue"] = issue;
    properties["suite"] = suite;
    track_active_day();
    record("dictee", std::move(properties));
}

void close_pending_dictation() {
    if (auto d = take(dictation_mutex, pending_dictation))
        record_dictation_event(std::move(*d), "annule", "aucune");
}

void record_insertion_outcome(bool pasted) {
    // A waiting dictation comes first, and the action slot is then left untouched.
    if (auto d = take(dictation_mutex, pending_dictation)) {
        record_dictation_event(std::move(*d), pasted ? "insere" : "erreur", "aucune");
        return;
    }
    // A failed paste counts as "copie" for an action, which is still a real use, while the same
    // failure is "erreur" for a dictation.
    close_pending_action(pasted ? "insere" : "copie");
}

}  // namespace lumova::telemetry
