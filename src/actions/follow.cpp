/*
 * Converts follow-up chips and typed keys to and from JSON, and chooses at most one chip to offer
 * after a result. follow_suggestion first asks whether the result declines something, then tries
 * an agenda chip for a timed date and a reminder chip for an untimed deadline, looking at the
 * result before the source. Both chip makers rely on detect::find_dates with the interface
 * language and ignore dates before today. The readers are templates, so plain and ordered JSON
 * follow the same rules.
 */
#include "actions/follow.hpp"

#include <array>

#include "i18n/language.hpp"
#include "i18n/local_format.hpp"
#include "i18n/translate.hpp"
#include "util/json_reader.hpp"

namespace lumova::actions {

namespace jr = util::json_read;

namespace {

// One table serves both reading and writing, so a key renamed here changes in both directions. The
// template parameter is the JSON type, because the field accessors depend on it.
template <class J>
struct FollowFields {
    using F = jr::Field<Follow, J>;
    static constexpr auto req = jr::IfAbsent::required;
    static constexpr std::array<F, 5> fields{
        jr::field<Follow, J, &Follow::id, jr::as_string<J>>("id", req),
        jr::field<Follow, J, &Follow::short_label, jr::as_string<J>>("short", req),
        jr::field<Follow, J, &Follow::label, jr::as_string<J>>("label", req),
        jr::field<Follow, J, &Follow::reminder, jr::as_bool<J>>("reminder", req),
        jr::field<Follow, J, &Follow::text, jr::as_string<J>>("text", req),
    };
};

template <class J>
std::expected<Follow, std::string> read_follow_of(const J& v) {
    return jr::as_record<Follow, J>(v, "Follow", FollowFields<J>::fields);
}

// The three arrays are parallel, and their order must match TypedKey::Kind, since the position
// found is cast straight to it. Adding or moving a key means changing all of them and the enum
// together.
constexpr std::array<std::string_view, 4> key_names{"text", "backspace", "tab", "enter"};
constexpr std::array<std::string_view, 4> key_types{"Text", "Backspace", "Tab", "Enter"};
// Only "text" carries content; the other keys are a bare tag.
constexpr std::array<bool, 4> key_content{true, false, false, false};
constexpr jr::TaggedEnum typed_key_enum{"TypedKey", "type",    "text",
                                        key_names,  key_types, key_content};

}  // namespace

const util::json_read::TaggedEnum& typed_key_form() { return typed_key_enum; }

namespace {

// Errors from the tag or its content are passed on unchanged. For a key without content the text
// stays empty.
template <class J>
std::expected<TypedKey, std::string> read_typed_key_of(const J& v) {
    auto tagged = jr::as_tagged(v, typed_key_enum);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    TypedKey key{static_cast<TypedKey::Kind>(tagged->variant), {}};
    if (tagged->content != nullptr) {
        auto text = jr::as_string(*tagged->content);
        if (!text) return std::unexpected(std::move(text.error()));
        key.text = std::move(*text);
    }
    return key;
}

}  // namespace

std::expected<Follow, std::string> read_follow(const nlohmann::json& v) {
    return read_follow_of(v);
}
std::expected<Follow, std::string> read_follow(const nlohmann::ordered_json& v) {
    return read_follow_of(v);
}

nlohmann::ordered_json follow_to_json(const Follow& f) {
    return jr::to_object(f, FollowFields<nlohmann::ordered_json>::fields);
}

// The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw; -1 keeps the
// output on one line.
std::string write_follow(const Follow& f) {
    return follow_to_json(f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<TypedKey, std::string> read_typed_key(const nlohmann::json& v) {
    return read_typed_key_of(v);
}
std::expected<TypedKey, std::string> read_typed_key(const nlohmann::ordered_json& v) {
    return read_typed_key_of(v);
}

// Covers refusals in French, English, German, Spanish, Italian, Dutch, Portuguese and Polish, all
// tried whatever the interface language. Optional groups allow softening words: "ne pourrai
// malheureusement pas venir" matches with both groups used, and "ne pourrai venir" with neither.
const std::string_view declining_pattern_text =
    R"re((?i)\b(?:ne (?:pourrai|pourrons|pourra|serai|serons|suis|sommes|peux|pouvons) (?:malheureusement |hélas |donc |pas )?(?:pas |plus )?(?:être|venir|assister|participer|me joindre|nous joindre|y aller|présente?s?|disponibles?|là)|je dois (?:malheureusement )?(?:décliner|annuler)|je décline|nous déclinons|serai absente?|serons absents|serai empêchée?|serons empêchée?s|(?:won't|will not|can't|cannot|am unable to|are unable to|won't be able to|will not be able to) (?:make it|attend|join|come|be there|be present|be available)|(?:have|need|must) to decline|i must decline|unable to attend|(?:i'm|i am|we're|we are) not available|(?:kann|können|werde|werden) (?:leider )?nicht (?:kommen|teilnehmen|dabei sein|da sein)|muss (?:leider )?absagen|müssen (?:leider )?absagen|sage (?:leider )?ab|bin verhindert|sind verhindert|no (?:podré|podremos|puedo|podemos) (?:asistir|ir|participar|estar)|no estaré|debo declinar|tengo que cancelar|non (?:potrò|potremo|posso|possiamo|riesco a|riusciamo a) (?:partecipare|esserci|venire|essere presente)|non sarò presente|devo declinare|devo disdire|(?:kan|kunnen) (?:helaas )?niet (?:komen|aanwezig zijn|deelnemen)|ben (?:helaas )?verhinderd|zijn verhinderd|moet (?:helaas )?afzeggen|zeg (?:helaas )?af|não (?:poderei|poderemos|posso|podemos) (?:comparecer|ir|participar|estar)|não estarei|tenho de recusar|tenho que recusar|preciso cancelar|nie (?:będę mógł|będę mogła|będziemy mogli|mogę|możemy) (?:przyjść|uczestniczyć|być|wziąć udziału)|nie dam rady|muszę odmówić|muszę odwołać))re";

// Compiled on first use and then shared, as the pattern is long.
const util::Regex& declining_pattern() {
    static const util::Regex re(declining_pattern_text);
    return re;
}

// Gives the first match in the order find_dates returns them, not the earliest date. A time is
// required, and today counts even if that time has already passed.
std::optional<detect::DateMention> first_upcoming_date(std::string_view text, detect::Date today) {
    const std::string language(i18n::ui_language());
    for (auto& m : detect::find_dates(text, today, language))
        if (m.time && m.date >= today) return std::move(m);
    return std::nullopt;
}

namespace {

// Seconds since midnight: 14:30 gives 50400 + 1800 = 52200.
std::uint32_t seconds_of(const detect::TimeOfDay& t) {
    return static_cast<std::uint32_t>(t.hour * 3600 + t.minute * 60);
}

}  // namespace

// m->time can be read without a test because first_upcoming_date returns only mentions that have a
// time.
std::optional<Suggestion> make_agenda_follow(std::string_view text, detect::Date today) {
    const auto m = first_upcoming_date(text, today);
    if (!m) return std::nullopt;
    Suggestion s;
    s.id = "agenda";
    s.short_text = std::string(i18n::translate("Ajouter à l'agenda"));
    s.label = i18n::translate_with_args("Ajouter à l'agenda · {date}, {time}",
                                        {{"date", i18n::format_date_local(m->date)},
                                         {"time", i18n::format_time_local(seconds_of(*m->time))}});
    s.action = AgendaAction{};
    return s;
}

std::optional<Suggestion> make_reminder_follow(std::string_view text, detect::Date today) {
    const std::string language(i18n::ui_language());
    for (const auto& m : detect::find_dates(text, today, language)) {
        // The reverse of the agenda rule: a mention with a time is left to the agenda chip, and an
        // untimed one counts only when marked as a deadline. Today still qualifies.
        if (m.time || m.date < today || !m.deadline) continue;
        Suggestion s;
        s.id = "rappel";
        s.short_text = std::string(i18n::translate("Me le rappeler"));
        s.label = i18n::translate_with_args("Me le rappeler dans l'agenda · {date}",
                                            {{"date", i18n::format_date_local(m.date)}});
        s.action = ReminderAction{};
        return s;
    }
    return std::nullopt;
}

// Order decides which chip wins. Without a refusal, either chip from the result comes before both
// from the source, and within one text the agenda comes before the reminder.
std::optional<Suggestion> follow_suggestion(detect::Date today,
                                            std::optional<std::string_view> source,
                                            std::string_view result) {
    if (!declining_pattern().is_match(result)) {
        if (auto s = make_agenda_follow(result, today)) return s;
        if (auto s = make_reminder_follow(result, today)) return s;
        if (source) {
            if (auto s = make_agenda_follow(*source, today)) return s;
            if (auto s = make_reminder_follow(*source, today)) return s;
        }
        return std::nullopt;
    }
    // The result declines: only another date it proposes gets the agenda chip.
    std::optional<detect::DateMention> in_source;
    // Kept apart from the result's date so the two can be compared; it stays empty without a
    // source or a timed date in it.
    if (source) in_source = first_upcoming_date(*source, today);
    const auto in_result = first_upcoming_date(result, today);
    // Only the first upcoming date of each text is compared. If the source proposes 12 May at
    // 14:00, a refusal repeating that date and time gets no agenda chip, while one naming 12 May
    // at 16:00 or 13 May at 14:00 does. With no date in the source, any timed date in the result
    // qualifies.
    if (in_result &&
        (!in_source || in_source->date != in_result->date || in_source->time != in_result->time))
        if (auto s = make_agenda_follow(result, today)) return s;
    // Deadlines still matter after a refusal, so reminders are tried from both texts; the source's
    // agenda date is not, since it may be the event being declined.
    if (auto s = make_reminder_follow(result, today)) return s;
    if (source)
        if (auto s = make_reminder_follow(*source, today)) return s;
    return std::nullopt;
}

}  // namespace lumova::actions
