/*
 * Turns an event name and loose properties into one line of JSON that can hold nothing outside a
 * fixed vocabulary. build_event_line looks the name up in schema, adds the common properties
 * computed from the context, then copies across only the values that fits accepts. A refused or
 * unknown property is left out silently and the event still goes; a refused name, date or page
 * drops the whole event. The tables are built on first use and do not change afterwards, so a new
 * event or property needs an entry there before it can appear.
 */
#include "telemetry/events.hpp"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <vector>

#include "skills/registry.hpp"
#include "util/json_reader.hpp"

namespace lumova::telemetry {

namespace {

enum class Kind { Choice, Flag, Count, Millis, Week };

struct Prop {
    std::string_view key;
    Kind kind;
    std::vector<std::string_view> values{};  // Choice
    std::uint64_t max = 0;                   // Count
};

// The vector copies the views, not their text, so the text must outlive the tables; string
// literals do.
Prop choice(std::string_view key, std::initializer_list<std::string_view> v) {
    return {key, Kind::Choice, std::vector<std::string_view>(v)};
}
Prop flag(std::string_view key) { return {key, Kind::Flag}; }
Prop count(std::string_view key, std::uint64_t max) { return {key, Kind::Count, {}, max}; }
Prop millis(std::string_view key) { return {key, Kind::Millis}; }

const std::initializer_list<std::string_view> sizes = {"<50", "50-200", "200-1000", "1000-5000",
                                                       "5000+"};

// The `skill` of an action: every skill's `telemetry_label`, then the labels of what is not a
// skill of the registry.
std::vector<std::string_view> skill_labels() {
    // The registry is immutable and kept for the process, so the views stay valid.
    static const skills::SkillListHandle skills = skills::load_skills();
    std::vector<std::string_view> labels;
    for (const skills::Skill& skill : *skills)
        if (skill.telemetry_label) labels.push_back(*skill.telemetry_label);
    for (std::string_view other : {"autre", "demande_libre", "agenda", "clarifier", "raccourcir",
                                   "ton", "notes-email", "perso", "contact", "facture"})
        labels.push_back(other);
    return labels;
}

// An event with an empty list, such as jour_actif, is known and still gets the common properties,
// while a name without an entry is dropped.
const std::map<std::string, std::vector<Prop>, std::less<>>& schema() {
    static const std::map<std::string, std::vector<Prop>, std::less<>> s = {
        {"action",
         {Prop{"skill", Kind::Choice, skill_labels()},
          choice("mission", {"ecrire", "repondre", "lire", "autre"}),
          choice("ia", {"local", "cloud"}), flag("bascule"),
          choice("entree", {"selection", "presse_papiers", "fenetre", "dictee", "fichier", "vide"}),
          choice("taille", sizes), count("parties", 1000), millis("latence_ms"), millis("duree_ms"),
          count("relances", 100),
          choice("issue", {"insere", "copie", "envoye", "annule", "erreur"}),
          choice("appli",
                 {"mail", "traitement_texte", "navigateur", "messagerie", "tableur", "autre"}),
          flag("hors_ligne"), count("position", 9),
          choice("fichier", {"pdf", "word", "scan", "image", "audio", "email", "tableur",
                             "presentation", "plusieurs"})}},
        {"dictee",
         {choice("ia", {"local", "cloud"}), choice("mode", {"talkie", "silence"}),
          choice("duree", {"<10s", "10-30s", "30s-2min", "2min+"}), choice("mots", sizes),
          choice("issue", {"insere", "vide", "annule", "erreur"}), millis("latence_ms"),
          choice("suite", {"aucune", "skill"})}},
        {"erreur",
         {choice("etape",
                 {"insertion", "modele", "cloud", "dictee", "reseau", "mise_a_jour", "app"}),
          choice("code",
                 {"insertion_impossible", "telechargement", "demarrage", "micro", "transcription",
                  "relais_injoignable", "installation", "arret", "bloque", "plantage"})}},
        {"jour_actif", {}},
        {"activation", {count("jours", 7)}},
        {"suggestion",
         {choice("id",
                 {"erreur", "traduire", "contrat", "repondre", "resumer", "comparer",
                  "compte-rendu", "agenda", "rappel", "rediger", "mettre-au-propre", "habitude"}),
          choice("moment", {"avant", "apres"}), choice("issue", {"prise", "ignoree"})}},
        {"compte_cree", {}},
        {"installation",
         {choice("ram", {"<8", "8-12", "12-16", "16-32", "32+"}), flag("local_possible")}},
        {"modele_local",
         {choice("issue", {"telecharge", "echec", "annule"}),
          choice("duree", {"<1min", "1-5min", "5-15min", "15min+"})}},
        {"barre_ouverte", {choice("entree", {"selection", "presse_papiers", "fenetre", "vide"})}},
    };
    return s;
}

const std::vector<Prop>& page_view_props() {
    static const std::vector<Prop> p = {choice("page", {"accueil", "reglages", "compte"})};
    return p;
}

const std::vector<Prop>& common_props() {
    // The limits of the two counters go together, as 3650 / 7 = 521. From day 3651 jour is left
    // out, and from day 3654 semaine too (3654 / 7 = 522).
    static const std::vector<Prop> p = {choice("reglage_ia", {"auto", "local", "cloud"}),
                                        count("jour", 3650),
                                        count("semaine", 521),
                                        {"cohorte", Kind::Week}};
    return p;
}

bool whole(const Json& v, std::uint64_t& out) {
    auto n = util::json_read::as_u64(v);
    if (n) out = *n;
    return n.has_value();
}

bool fits(const Prop& p, const Json& v) {
    std::uint64_t n = 0;
    switch (p.kind) {
        case Kind::Choice:
            if (!v.is_string()) return false;
            for (auto c : p.values)
                if (v.get_ref<const std::string&>() == c) return true;
            return false;
        case Kind::Flag:
            return v.is_boolean();
        case Kind::Count:
            return whole(v, n) && n <= p.max;
        case Kind::Millis:
            // Callers must round to 100 ms first: 1200 passes, 1250 is refused, as is anything
            // above an hour.
            return whole(v, n) && n <= 3'600'000 && n % 100 == 0;
        case Kind::Week: {
            if (!v.is_string()) return false;
            const std::string& s = v.get_ref<const std::string&>();
            // The length is tested first so that the fixed indexes below stay in range. 2026-W07
            // passes; 2026-W00 and 2026-W54 do not. Week 53 is accepted for any year.
            if (s.size() != 8 || s[4] != '-' || s[5] != 'W') return false;
            for (int i : {0, 1, 2, 3, 6, 7})
                if (s[i] < '0' || s[i] > '9') return false;
            int w = (s[6] - '0') * 10 + (s[7] - '0');
            return w >= 1 && w <= 53;
        }
    }
    return false;
}

// On false, y, m and d may already hold rejected numbers, so callers must not use them.
bool parse_date(const std::string& s, int& y, int& m, int& d) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    y = std::stoi(s.substr(0, 4));
    m = std::stoi(s.substr(5, 2));
    d = std::stoi(s.substr(8, 2));
    if (m < 1 || m > 12 || d < 1) return false;
    int yy = 0, mm = 0, dd = 0;
    // Going to a day number and back moves a day past the end of its month into the next one, so
    // the comparison fails: 2027-02-29 comes back as 2027-03-01.
    util::civil_from_days(util::days_from_civil(y, m, d), yy, mm, dd);
    return yy == y && mm == m && dd == d;  // rejects 2026-02-30
}

}  // namespace

// An ISO week belongs to the year of its Thursday, so the year printed can differ from the one
// passed in. 2027-01-01 is a Friday: wd = 4, the Thursday is 2026-12-31, 364 days after 1 January
// 2026, and 364 / 7 + 1 = 53 gives 2026-W53.
std::string iso_week(int year, int month, int day) {
    std::int64_t days = util::days_from_civil(year, month, day);
    // 1970-01-01 was a Thursday: weekday 0 = Monday.
    int wd = static_cast<int>(((days + 3) % 7 + 7) % 7);
    std::int64_t thursday = days - wd + 3;
    int ty = 0, tm = 0, td = 0;
    util::civil_from_days(thursday, ty, tm, td);
    std::int64_t week = (thursday - util::days_from_civil(ty, 1, 1)) / 7 + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-W%02d", ty, static_cast<int>(week));
    return buf;
}

std::optional<std::string> build_event_line(const std::optional<std::string>& name,
                                            const Json& properties, const EventContext& ctx) {
    int y = 0, m = 0, d = 0;
    if (!parse_date(ctx.installed, y, m, d)) return std::nullopt;
    const std::vector<Prop>* props = &page_view_props();
    if (name) {
        auto it = schema().find(*name);
        if (it == schema().end()) return std::nullopt;
        props = &it->second;
    }
    Json merged = properties.is_object() ? properties : Json::object();
    std::int64_t jour = util::days_from_civil(ctx.today.year, ctx.today.month, ctx.today.day) -
                        util::days_from_civil(y, m, d);
    // The local date can lie before the installation date, after a clock change for instance; that
    // counts as day 0.
    if (jour < 0) jour = 0;
    // These four assignments replace caller values of the same keys. The vocabulary says cloud
    // where the setting says remote; a mode outside the accepted choices is dropped by fits below.
    merged["reglage_ia"] = ctx.engine_mode == "remote" ? "cloud" : ctx.engine_mode;
    merged["jour"] = jour;
    merged["semaine"] = jour / 7;
    merged["cohorte"] = iso_week(y, m, d);

    nlohmann::json out = nlohmann::json::object();  // sorted keys
    // Walking the lists, not the input, is what keeps unlisted keys out of the line.
    for (const auto* list : {props, &common_props()})
        for (const Prop& p : *list) {
            auto it = merged.find(std::string(p.key));
            if (it != merged.end() && fits(p, *it)) out[std::string(p.key)] = *it;
        }
    // Only a page view has a property it cannot do without; a named event goes out even when all
    // its own properties were refused.
    if (!name && !out.contains("page")) return std::nullopt;
    nlohmann::json line = nlohmann::json::object();
    if (name) line["n"] = *name;
    line["p"] = std::move(out);
    line["t"] = ctx.now_seconds < 0 ? 0 : ctx.now_seconds;
    // dump throws on invalid UTF-8, but the strings in the line have each matched a fixed list or
    // the week form, so caller text cannot trigger it.
    return line.dump();
}

Json build_one_prop(std::string key, Json value) {
    Json j = Json::object();
    j[std::move(key)] = std::move(value);
    return j;
}

// The keys keep this order; with k1 equal to k2 the second value replaces the first.
Json build_two_props(std::string k1, Json v1, std::string k2, Json v2) {
    Json j = build_one_prop(std::move(k1), std::move(v1));
    j[std::move(k2)] = std::move(v2);
    return j;
}

// The match is on the whole pair: modele:arret counts, while app:arret, though both halves are in
// the vocabulary, does not. Change the array size with the entries: a size too large adds empty
// views, which an empty pair would match.
bool error_starts_report(std::string_view pair) {
    static constexpr std::array<std::string_view, 10> pairs = {"app:plantage",
                                                               "modele:arret",
                                                               "modele:bloque",
                                                               "modele:demarrage",
                                                               "dictee:micro",
                                                               "dictee:transcription",
                                                               "reseau:relais_injoignable",
                                                               "insertion:insertion_impossible",
                                                               "mise_a_jour:telechargement",
                                                               "mise_a_jour:installation"};
    for (auto p : pairs)
        if (p == pair) return true;
    return false;
}

}  // namespace lumova::telemetry
