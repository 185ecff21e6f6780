/*
 * Turns a message into an agenda proposal: a model supplies title, place, duration and notes as
 * JSON, while the date and time are detected in the message itself. agenda_prepare gets the text,
 * passes the account gate, starts tracking, picks an engine and makes one model call; build_event
 * then merges the answer with the dates found and writes the times, warnings, summary and calendar
 * links. The prompts, the schema and the reading code share four French keys, so a change to one
 * must reach the others.
 */
#include "agenda/prepare.hpp"

#include <fmt/format.h>

#include <chrono>

#include "detect/dates.hpp"
#include "i18n/language.hpp"
#include "i18n/local_format.hpp"
#include "i18n/translate.hpp"
#include "parts/tokens.hpp"
#include "routing/account_gate.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

#ifndef LUMOVA_GOOGLE_CALENDAR_HOST
// Can be overridden by the build, but must stay a string literal, as build_event joins it to its
// neighbours at compile time.
#define LUMOVA_GOOGLE_CALENDAR_HOST "calendar.google.com"
#endif
#ifndef LUMOVA_OUTLOOK_CALENDAR_HOST
#define LUMOVA_OUTLOOK_CALENDAR_HOST "outlook.office.com"
#endif

namespace lumova::agenda {

namespace {

using namespace std::chrono;

constexpr std::string_view appointment_instruction =
    "Tu prépares un rendez-vous d'agenda à partir du message entre <texte> et </texte>. Réponds "
    "en JSON. « titre » : 2 à 6 mots qui disent l'objet du rendez-vous (« Point projet avec "
    "Julie »), sans la date. « lieu » : l'adresse, la salle ou le lien de visio s'ils sont écrits, "
    "sinon une chaîne vide. « duree_minutes » : la durée si elle est écrite ou évidente, sinon 60. "
    "« notes » : une ou deux phrases utiles tirées du message (ordre du jour, numéro à appeler), "
    "sinon une chaîne vide. N'invente rien.";

// The 15 minutes live only in this prompt: if the answer lacks a usable duration, duration_minutes
// gives 60 for a reminder as well.
constexpr std::string_view reminder_instruction =
    "Tu prépares un rappel d'agenda pour l'échéance du message entre <texte> et </texte>. Réponds "
    "en JSON. « titre » : 3 à 7 mots qui disent ce qu'il faut faire (« Payer la facture du "
    "fournisseur », « Relancer Thomas »), sans la date. « lieu » : une chaîne vide. "
    "« duree_minutes » : 15. « notes » : la phrase du message qui fixe l'échéance, recopiée. "
    "N'invente rien.";

constexpr std::string_view cannot_prepare = "lumova n'a pas su préparer le rendez-vous : réessaie.";

std::string trimmed_text(const nlohmann::json& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return {};
    return std::string(util::trim(it->get_ref<const std::string&>()));
}

// The compact form, 20250312T140000, is for the Google link; the long one, 2025-03-12T14:00:00,
// fills the Event and is the form is_wall_clock accepts when the proposal comes back.
std::string wall_clock(sys_seconds t, bool compact) {
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss hms(t - day);
    const int y = static_cast<int>(ymd.year());
    const unsigned mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    const auto h = hms.hours().count(), mi = hms.minutes().count(), s = hms.seconds().count();
    if (compact) return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", y, mo, d, h, mi, s);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

std::uint32_t seconds_of_day(sys_seconds t) {
    return static_cast<std::uint32_t>((t - floor<days>(t)).count());
}

std::string capitalised(std::string text) {
    if (text.empty()) return text;
    std::size_t pos = 0;
    // decode_char moves pos past the first character, so a letter of several bytes is replaced
    // whole: "école" gives "École".
    const char32_t first = util::decode_char(text, pos);
    return util::encode_utf8(util::upper_char(first)) + text.substr(pos);
}

detect::Date today_local() {
    const auto now = util::clock().local_now();
    return detect::Date{year(now.year), month(static_cast<unsigned>(now.month)),
                        day(static_cast<unsigned>(now.day))};
}

}  // namespace

std::string agenda_system_text(bool reminder, std::string_view language_name) {
    return fmt::format("{} Écris le titre en {}.",
                       reminder ? reminder_instruction : appointment_instruction, language_name);
}

const nlohmann::ordered_json& agenda_schema() {
    static const nlohmann::ordered_json schema = [] {
        nlohmann::ordered_json s = nlohmann::ordered_json::object();
        s["type"] = "object";
        s["properties"] = {{"titre", {{"type", "string"}}},
                           {"lieu", {{"type", "string"}}},
                           {"duree_minutes", {{"type", "integer"}}},
                           {"notes", {{"type", "string"}}}};
        // The braces make an array here because the elements are plain strings; the nested key and
        // value pairs above make objects.
        s["required"] = {"titre", "lieu", "duree_minutes", "notes"};
        return s;
    }();
    return schema;
}

int duration_minutes(const nlohmann::json& answer) {
    auto it = answer.find("duree_minutes");
    if (it == answer.end()) return 60;
    // The unsigned test comes first because is_number_integer is also true for unsigned values.
    // Both ends of the range are included: 5 and 600 are kept, while 4, 601, 45.5 or a quoted "30"
    // give 60.
    if (it->is_number_unsigned()) {
        const auto m = it->get<std::uint64_t>();
        return m >= 5 && m <= 600 ? static_cast<int>(m) : 60;
    }
    if (it->is_number_integer()) {
        const auto m = it->get<std::int64_t>();
        return m >= 5 && m <= 600 ? static_cast<int>(m) : 60;
    }
    return 60;
}

std::expected<Event, std::string> build_event(std::string_view text, bool reminder,
                                              std::string_view answer, detect::Date today) {
    // The JSON object: from the first "{" to the last "}".
    const auto open = answer.find('{');
    const auto close = answer.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::unexpected(std::string(i18n::translate(cannot_prepare)));
    // Cutting at the braces tolerates words around the object. With exceptions switched off, bad
    // JSON comes back as a discarded value, which the next test turns into an error.
    const auto parsed =
        nlohmann::json::parse(answer.substr(open, close - open + 1), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::unexpected(std::string(i18n::translate(cannot_prepare)));

    const std::string language(i18n::ui_language());
    const auto mentions = detect::find_dates(text, today, language);
    if (mentions.empty())
        return std::unexpected(std::string(i18n::translate("Aucune date trouvée dans le texte.")));
    // Takes the first mention that is not past and, for an appointment, has a time. If today is 10
    // March and the mentions are 5 March 14:00, 12 March and 13 March 10:00, an appointment gets
    // 13 March and a reminder 12 March. If none fits, the first mention is used, even when it is
    // past.
    const detect::DateMention* chosen = nullptr;
    for (const auto& m : mentions)
        if (m.date >= today && (reminder || m.time)) {
            chosen = &m;
            break;
        }
    if (chosen == nullptr) chosen = &mentions.front();

    const int minutes = duration_minutes(parsed);
    // sys_seconds only carries wall-clock figures here, with no time zone, so adding minutes is
    // plain arithmetic. A start at 23:30 plus 60 minutes ends at 00:30 on the next day.
    sys_seconds start = sys_days(chosen->date) + hours(9);
    if (chosen->time)
        start = sys_days(chosen->date) + hours(chosen->time->hour) +
                std::chrono::minutes(chosen->time->minute);
    const sys_seconds end = start + std::chrono::minutes(minutes);

    Event e;
    e.title = trimmed_text(parsed, "titre");
    if (e.title.empty()) e.title = std::string(i18n::translate("Rendez-vous"));
    e.location = trimmed_text(parsed, "lieu");
    e.notes = trimmed_text(parsed, "notes");
    e.start = wall_clock(start, false);
    e.end = wall_clock(end, false);

    // A reminder without a time also lands on 9:00, but gets no warning.
    if (!reminder && !chosen->time)
        e.checks.emplace_back(
            i18n::translate("aucune heure trouvée : le rendez-vous est mis à 9 h."));
    const auto& words = detect::language_words(language);
    // Goes over every mention, not just the chosen one. For "lundi 12 mars 2025", which is a
    // Wednesday, the date is kept and a warning added.
    for (const auto& m : mentions) {
        if (!m.weekday) continue;
        const int actual = detect::weekday_number(m.date);
        if (actual == *m.weekday) continue;
        e.checks.push_back(i18n::translate_with_args(
            "« {text} » : le {date} est un {actual}, pas un {written}.",
            {{"text", m.text},
             {"date", detect::format_day_month(language, m.date, m.year_written)},
             {"actual", std::string(words.weekdays[static_cast<std::size_t>(actual)])},
             {"written", std::string(words.weekdays[static_cast<std::size_t>(*m.weekday)])}}));
    }

    e.text =
        fmt::format("{}\n{}, {} – {}", e.title, capitalised(i18n::format_date_local(chosen->date)),
                    i18n::format_time_local(seconds_of_day(start)),
                    i18n::format_time_local(seconds_of_day(end)));
    if (!e.location.empty())
        e.text += "\n" + i18n::translate_with_args("Lieu : {location}", {{"location", e.location}});
    if (!e.notes.empty()) e.text += "\n" + e.notes;

    using util::percent_encode;
    // The dates need no encoding: the compact form holds only digits and a "T", and the "/"
    // between them must stay a separator.
    e.google_url =
        fmt::format("https://" LUMOVA_GOOGLE_CALENDAR_HOST
                    "/calendar/render?action=TEMPLATE&text={}&dates={}/{}&location={}&details={}",
                    percent_encode(e.title), wall_clock(start, true), wall_clock(end, true),
                    percent_encode(e.location), percent_encode(e.notes));
    e.outlook_url = fmt::format(
        "https://" LUMOVA_OUTLOOK_CALENDAR_HOST
        "/calendar/0/deeplink/compose?subject={}&startdt={}&enddt={}&location={}&body={}",
        percent_encode(e.title), percent_encode(e.start), percent_encode(e.end),
        percent_encode(e.location), percent_encode(e.notes));
    return e;
}

std::expected<Event, std::string> agenda_prepare(llm::Engine& engine,
                                                 std::optional<std::string> text, bool reminder,
                                                 bool entry, const AgendaSeams& seams) {
    const std::string_view files_gone = "Les fichiers ne sont plus là : rappelle lumova dessus.";
    // 1. The text.
    std::string source;
    if (entry) {
        // Without the seam the entry counts as gone, the same as when it returns nothing.
        auto joined = seams.entry_texts ? seams.entry_texts() : std::nullopt;
        if (!joined) return std::unexpected(std::string(i18n::translate(files_gone)));
        source = std::move(*joined);
    } else {
        if (!text)
            return std::unexpected(std::string(i18n::translate("Aucun texte où lire la date.")));
        source = std::move(*text);
    }
    // 2. The account.
    const settings::Settings s = settings::load_settings();
    // Returned directly and not through fail: tracking has not started, so a request stopped by
    // the gate is not recorded as a failure.
    if (auto gate = routing::account_gate(s, seams.offline && seams.offline()))
        return std::unexpected(std::move(*gate));
    // 3. Tracking; from here a failure is recorded.
    std::shared_ptr<telemetry::ActionContext> context;
    if (seams.start_tracking)
        context = seams.start_tracking(util::split_whitespace(source).size(), entry);
    // Any error return below has to go through here to reach track_failure. The context is null
    // when there is no start_tracking.
    auto fail = [&](std::string error) -> std::expected<Event, std::string> {
        if (seams.track_failure) seams.track_failure(context);
        return std::unexpected(std::move(error));
    };
    // 4-5. Prompt, request and job.
    std::vector<llm::ChatMessage> messages(2);
    messages[0].role = "system";
    messages[0].content =
        agenda_system_text(reminder, i18n::get_language_name(i18n::ui_language()));
    messages[1].role = "user";
    // The source is copied into the message, not moved, because build_event later searches it for
    // dates.
    messages[1].content = "<texte>\n" + source + "\n</texte>";
    const std::uint64_t characters = parts::count_characters(source);
    llm::ChatOptions options;
    options.response_schema = agenda_schema();
    options.temperature = 0.0f;
    // The limit grows with the message: 1000 characters allow 1000 / 2 + 400 = 900 tokens. The cap
    // is applied in 64 bits, so the narrowing cannot wrap.
    options.max_tokens = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(characters / 2 + 400, std::numeric_limits<std::uint32_t>::max()));
    routing::RequestSize size;
    size.read_tokens = parts::tokens(messages[1].content);
    // Widened before the addition, so the sum cannot overflow 32 bits before it is capped below.
    const std::uint64_t prompt =
        std::uint64_t{parts::tokens(messages[0].content)} + size.read_tokens;
    size.context_tokens = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(prompt, std::numeric_limits<std::uint32_t>::max()));
    // An estimate used for the placement, separate from max_tokens, which limits the answer
    // itself.
    size.output_tokens = 200;
    size.characters = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(characters, std::numeric_limits<std::uint32_t>::max()));
    // 6. Placement.
    const auto choice = routing::choose_engine(s, false, size, seams.offline && seams.offline());
    if (choice.kind == routing::EngineChoice::Kind::Error) return fail(choice.message);
    // 7. The one model call; its progress only feeds the tracking.
    const llm::RunSink sink = [context](llm::RunUpdate update) {
        if (!context) return;
        if (std::holds_alternative<llm::run_update::Delta>(update))
            context->note_first_answer();
        else if (auto* e = std::get_if<llm::run_update::Engine>(&update))
            context->note_engine(e->kind == "local");
    };
    auto answer = routing::select_request_engine(messages, sink, engine, s, options, size,
                                                 choice.kind == routing::EngineChoice::Kind::Remote,
                                                 seams.select);
    if (!answer) return fail(std::move(answer.error()));
    // 8-16. The proposal, dated after the answer came.
    auto event = build_event(source, reminder, answer->text, today_local());
    if (!event) return fail(std::move(event.error()));
    // 17. Pending until the calendar opens.
    if (seams.set_pending) seams.set_pending(context, answer->local);
    return event;
}

}  // namespace lumova::agenda
