/*
 * Chooses the one action to offer for a text or a set of attached files, by fixed rules with no
 * model call. tab_suggestion is the entry point: attached files go to suggestion_for_files, a text
 * goes to suggest_action together with a flag saying whether the user wrote it. In both paths the
 * first rule that matches returns, so the order of the tests is part of the behaviour. A lone
 * document or read scan joins the text path, while several files need a shared DocumentKind and
 * become a comparison. No state is kept between calls apart from the constant table of document
 * kinds.
 */
#include "actions/suggestion.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "actions/text_kinds.hpp"
#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "i18n/translate.hpp"
#include "settings/settings.hpp"
#include "util/text.hpp"

namespace lumova::actions {

using namespace std::string_view_literals;

const std::string_view list_instruction =
    "Fais de cette énumération une liste à puces : une ligne « - » par élément, dans l'ordre. "
    "Chaque élément garde ses mots ; retire seulement les mots qui comptent (d'abord, ensuite, "
    "premièrement, un, deux…). Pas de titre, rien d'ajouté.";
const std::string_view contract_instruction =
    "Donne les points clés de ce contrat ou de cet extrait : ce à quoi chacun s'engage et, "
    "seulement s'ils y figurent, la durée, le préavis, les frais, puis ce qui mérite attention. "
    "Ne parle pas de ce que le texte ne dit pas.";
// Attached to the "resumer" chip when has_several_document_headings finds two headings far enough
// apart; otherwise that chip carries no consigne.
const std::string_view several_documents_instruction =
    "Ce texte réunit plusieurs documents : résume chacun à part, dans des puces qui lui sont "
    "propres et qui le nomment, et garde pour chacun ses chiffres clés, ses dates et ses montants "
    "exacts.";
// Goes with a single audio file, under the skill "mettre-au-propre". The dictated list uses the
// same skill with list_instruction, so the consigne is what tells the two apart.
const std::string_view minutes_instruction =
    "Fais le compte rendu de cette réunion à partir de sa transcription, en trois parties titrées "
    "(titres dans la langue de ta réponse) : Décisions, Actions (qui fait quoi, pour quand), "
    "Points en suspens. Des phrases courtes ; garde les noms, les chiffres et les dates exacts ; "
    "n'invente rien. Si une partie est vide, écris « Aucun ».";
// fill() pairs the holes with values by position, so their order here must agree with the value
// list in comparison_suggestion.
const std::string_view comparison_instruction_template =
    "Compare ces {} {} dans un tableau Markdown : une ligne par fichier, nommé court (une lettre "
    "ou quelques mots tirés de son nom), une colonne par critère utile ({}). {} N'invente aucune "
    "valeur : écris « — » quand elle manque.";

namespace {

// Counted in characters after trimming, and inclusive: "oui ?" has 5 and is still short, so the
// error test is the sole one it can pass.
constexpr std::size_t kShortText = 5;
constexpr std::size_t kTranslateMinWords = 4;
// Inclusive: a text of 799 words can still get the reply chip, one of 800 goes straight to the
// summary test.
constexpr std::size_t kReplyMaxWords = 799;
constexpr std::size_t kAddressedMaxWords = 80;
constexpr std::size_t kAddressedMaxLines = 3;
constexpr std::size_t kSummaryWords = 250;
constexpr std::size_t kSummaryWordsAfterGreeting = 350;
constexpr std::size_t kHeadingMaxWords = 14;
// Measured from the start of the last recorded heading to the start of the next, so the words of
// the first heading count too.
constexpr std::size_t kHeadingSpacingWords = 80;
constexpr std::size_t kListMinItems = 4;
constexpr std::size_t kListMaxItemWords = 6;
constexpr std::size_t kMaxFiles = 5;
constexpr std::size_t kKindSampleChars = 3000;
constexpr std::size_t kOwnClosingLines = 4;

std::string tr(std::string_view french) { return std::string(i18n::translate(french)); }

std::string tr_args(std::string_view french, std::initializer_list<i18n::TranslationArg> args) {
    return i18n::translate_with_args(french, args);
}

// Fills each "{}" in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    // Inserted values are not scanned again, so a "{}" inside a value stays as text. When the
    // values run out first, the remaining holes are copied unchanged with the tail; surplus values
    // are ignored.
    std::string out;
    auto value = values.begin();
    std::size_t pos = 0;
    while (true) {
        std::size_t hole = pattern.find("{}", pos);
        if (hole == std::string_view::npos || value == values.end()) break;
        out.append(pattern.substr(pos, hole - pos));
        out.append(*value++);
        pos = hole + 2;
    }
    out.append(pattern.substr(pos));
    return out;
}

// Builds every suggestion of this file, each of them a SkillAction. An omitted consigne or title
// stays empty and becomes null in the JSON.
Suggestion make(std::string_view id, std::string short_text, std::string label,
                std::string_view skill, std::optional<std::string> consigne = std::nullopt,
                std::optional<std::string> title = std::nullopt) {
    return Suggestion{std::string(id), std::move(short_text), std::move(label),
                      SkillAction{std::string(skill), std::move(consigne)}, std::move(title)};
}

bool is_upper_start(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    // Decodes a whole character rather than testing a byte, so that an accented capital such as
    // "É", two bytes in UTF-8, is judged correctly.
    return util::is_uppercase(util::decode_char(text, pos));
}

// The relay instruction of a dictation ("dis à Paul que…"), unless it is only "let me know".
bool is_message_to_relay(std::string_view t) {
    // The exclusion is tested against the matched words alone, so a "let me know" elsewhere in the
    // dictation does not cancel a real relay instruction.
    auto m = relay_pattern().find(t);
    return m && !let_me_know_pattern().is_match(m->str());
}

// Tries three signs in turn: sequence words (three are enough, two need support from the items),
// the shape of a plain enumeration, then numbered items.
bool is_dictated_list(std::string_view t) {
    std::size_t sequence_words = 0;
    // The callback returns false at the third hit, which ends the scan; a count of 3 therefore
    // means "three or more".
    sequence_words_pattern().for_each(t, [&](const util::Match&) { return ++sequence_words < 3; });
    if (sequence_words >= 3) return true;

    std::vector<std::string_view> items;
    std::size_t start = 0;
    // Runs one step past the last character so that the end of the text closes the final item like
    // a separator. The size test must come first in the condition, since it guards the read of
    // t[i].
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == ',' || t[i] == ';' || t[i] == '\n') {
            std::string_view item = util::trim(t.substr(start, i - start));
            if (!item.empty()) items.push_back(item);
            start = i + 1;
        }
    }
    std::vector<std::size_t> item_words;
    item_words.reserve(items.size());
    std::size_t multi = 0;
    for (std::string_view item : items) {
        item_words.push_back(word_count(item));
        if (item_words.back() >= 2) ++multi;
    }
    // Two sequence words could occur in ordinary speech, so at least three items of two words or
    // more must back them up.
    if (sequence_words == 2 && multi >= 3) return true;

    // Accepts short items without sentence structure: "pain, lait, beurre, sel, riz" gives five
    // items of one word and passes. With exactly four items each needs two words, so "pain, lait,
    // beurre, sel" fails while "du pain, du lait, du beurre, du sel" gets past that test.
    auto list_like = [&] {
        if (items.size() < kListMinItems) return false;
        if (greeting_pattern().is_match(items.front())) return false;
        // One item may read as a sentence, which leaves room for a spoken lead-in before the list;
        // a second one rejects it.
        std::size_t sentences = 0;
        for (std::string_view item : items)
            if (sentence_words_pattern().is_match(item) && ++sentences > 1) return false;
        for (std::size_t words : item_words)
            if (words < 1 || words > kListMaxItemWords) return false;
        if (items.size() == kListMinItems &&
            std::any_of(item_words.begin(), item_words.end(), [](std::size_t w) { return w < 2; }))
            return false;
        if (t.find('?') != std::string_view::npos) return false;
        // Closing dots and exclamation marks are dropped first, so "…, du sel." still qualifies;
        // one left inside the body means several sentences and rejects the text.
        std::string_view body = t;
        while (!body.empty() && (body.back() == '.' || body.back() == '!')) body.remove_suffix(1);
        return body.find_first_of(".!") == std::string_view::npos;
    };
    if (list_like()) return true;
    return numbered_items_pattern().is_match(t);
}

bool has_several_document_headings(std::string_view t) {
    // Number of words before the current line. It grows on every line, heading or not, because the
    // spacing rule measures distance in words.
    std::size_t offset = 0;
    std::optional<std::size_t> last;
    std::size_t recorded = 0;
    for (std::string_view line : text_lines(t)) {
        std::string_view trimmed = util::trim(line);
        std::size_t words = word_count(trimmed);
        if (!trimmed.empty() && words <= kHeadingMaxWords && !trimmed.ends_with(',') &&
            !trimmed.ends_with('.') && !trimmed.ends_with(':') && !trimmed.ends_with(';') &&
            is_upper_start(trimmed) && document_heading_pattern().is_match(trimmed)) {
            // A heading too close to the last recorded one is skipped without moving `last`. With
            // headings at offsets 0, 50 and 90, the one at 50 is ignored and the one at 90 counts,
            // being at least 80 after 0.
            if (!last || offset >= *last + kHeadingSpacingWords) {
                last = offset;
                if (++recorded >= 2) return true;
            }
        }
        offset += words;
    }
    return false;
}

bool is_contract(std::string_view t) {
    std::size_t articles = contract_article_pattern().count(t);
    // A question mark rules the text out unless it has numbered articles, so a message that asks
    // about a contract is not taken for the contract itself.
    if (articles == 0 && t.find('?') != std::string_view::npos) return false;
    // Four different terms settle it; counting further changes nothing.
    std::set<std::string> terms;
    contract_terms_pattern().for_each(t, [&](const util::Match& m) {
        // Lower-cased so that the same term written with and without a capital counts once: the
        // rule is about different terms, not repetitions.
        terms.insert(util::to_lower(m.str()));
        return terms.size() < 4;
    });
    if (terms.size() >= 4) return true;
    // With two or three different terms the vocabulary alone is too weak, so an article or a
    // contract title must confirm it; below two, even an article does not help.
    if (terms.size() < 2) return false;
    return articles >= 1 || contract_title_pattern().is_match(t);
}

}  // namespace

nlohmann::ordered_json to_json(const SuggestionAction& action) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (std::holds_alternative<AgendaAction>(action)) {
        out["type"] = "agenda";
    } else if (std::holds_alternative<ReminderAction>(action)) {
        out["type"] = "reminder";
    } else {
        const auto& skill = std::get<SkillAction>(action);
        out["type"] = "skill";
        out["skill"] = skill.skill;
        // A default-constructed JSON value is null, so the key is present even without a consigne
        // and the object keeps a constant shape.
        out["consigne"] =
            skill.consigne ? nlohmann::ordered_json(*skill.consigne) : nlohmann::ordered_json();
    }
    return out;
}

nlohmann::ordered_json to_json(const Suggestion& suggestion) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = suggestion.id;
    out["short"] = suggestion.short_text;
    out["label"] = suggestion.label;
    out["action"] = to_json(suggestion.action);
    out["title"] =
        suggestion.title ? nlohmann::ordered_json(*suggestion.title) : nlohmann::ordered_json();
    return out;
}

const std::array<DocumentKind, 5>& document_kinds() {
    // Built once and never changed, so pointers to its elements stay valid until the program ends.
    // suggestion_for_files relies on this when it compares kinds by address; returning copies
    // would break that test.
    static const std::array<DocumentKind, 5> kinds = {{
        {"devis",
         {"devis"},
         "total TTC, délai, garantie, acompte, conditions",
         "Mets en gras la ligne la plus avantageuse. Puis, en une ou deux phrases tirées du "
         "tableau, ce qui les distingue et ce qui justifie ce choix."},
        {"factures",
         {"facture"},
         "fournisseur, montant TTC, date, échéance",
         "Ne mets rien en gras. Puis, en une ou deux phrases, ce qui les distingue : montants, "
         "échéance la plus proche."},
        {"CV",
         {"curriculum", "cv", "expérience professionnelle", "experience professionnelle"},
         "poste visé, expérience, compétences clés, formation, disponibilité",
         "Ne classe pas les candidats et ne mets rien en gras. Puis, en une ou deux phrases, ce "
         "qui distingue les profils (expérience, compétences, disponibilité), sans dire lequel "
         "choisir."},
        {"contrats",
         {"contrat"},
         "durée, prix, préavis, engagements, résiliation",
         "Ne mets rien en gras. Puis, en une ou deux phrases, ce qui les distingue (engagement, "
         "préavis, prix), sans dire lequel signer."},
        {"offres",
         {"offre", "proposition commerciale"},
         "prix, contenu, délai, engagement, conditions",
         "Mets en gras la ligne la plus avantageuse. Puis, en une ou deux phrases tirées du "
         "tableau, ce qui les distingue et ce qui justifie ce choix."},
    }};
    return kinds;
}

namespace {

// Words of a folded file name: cut at every character that is not alphanumeric.
std::vector<std::string> name_words(std::string_view folded) {
    std::vector<std::string> words;
    std::string word;
    std::size_t pos = 0;
    while (pos < folded.size()) {
        std::size_t start = pos;
        char32_t c = util::decode_char(folded, pos);
        if (util::is_alphanumeric(c)) {
            word.append(folded.substr(start, pos - start));
        } else if (!word.empty()) {
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The first kind in table order wins, so "devis-facture.pdf" is a devis. A one-word keyword must
// begin a word of the name, as "facture" does in "factures-mars.pdf"; a keyword with a space is
// searched in the whole folded name, because name_words would have split it.
const DocumentKind* kind_by_name(std::string_view file_name) {
    std::string folded = util::fold_accents(file_name);
    std::vector<std::string> words = name_words(folded);
    for (const DocumentKind& kind : document_kinds()) {
        for (std::string_view keyword : kind.keywords) {
            std::string key = util::fold_accents(keyword);
            bool match = key.find(' ') != std::string::npos
                             ? folded.find(key) != std::string::npos
                             : std::any_of(words.begin(), words.end(), [&](const std::string& w) {
                                   return w.starts_with(key);
                               });
            if (match) return &kind;
        }
    }
    return nullptr;
}

// Counts without overlap by jumping past each hit. The key must not be empty, or the position
// would never advance and the loop would not end.
std::size_t occurrences(std::string_view text, std::string_view key) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(key); pos != std::string_view::npos;
         pos = text.find(key, pos + key.size()))
        ++n;
    return n;
}

// Scores each kind by the hits of all its keywords, also inside longer words, unlike kind_by_name.
// Two hits each for devis and factures give factures, because an equal score replaces the earlier
// kind. No hit at all gives null.
const DocumentKind* kind_by_content(std::string_view text) {
    // The sample is cut by characters, not bytes, so the cut cannot split an accented letter
    // before folding.
    std::string folded = util::fold_accents(util::take_scalars(text, kKindSampleChars));
    const DocumentKind* best = nullptr;
    std::size_t best_score = 0;
    for (const DocumentKind& kind : document_kinds()) {
        std::size_t score = 0;
        for (std::string_view keyword : kind.keywords)
            score += occurrences(folded, util::fold_accents(keyword));
        // Later kinds win ties.
        if (score > 0 && score >= best_score) {
            best = &kind;
            best_score = score;
        }
    }
    return best;
}

// The text a file offers to the classifier: a document's text, a recording's transcript, a
// scan's text once read.
std::optional<std::string_view> file_text(const documents::FileContent& content) {
    if (const auto* doc = std::get_if<documents::Document>(&content)) return doc->text;
    if (const auto* audio = std::get_if<documents::Audio>(&content)) {
        if (audio->transcript) return *audio->transcript;
        return std::nullopt;
    }
    if (const auto* scan = std::get_if<documents::Scan>(&content)) {
        if (scan->text) return *scan->text;
        return std::nullopt;
    }
    return std::nullopt;
}

// The visible texts go through translation, while the instruction is filled with the French name,
// criteria and closing from the table, to match its French template. Three files of kind devis
// give "Comparer les 3 devis" before translation.
Suggestion comparison_suggestion(const DocumentKind& kind, std::size_t count) {
    std::string number = std::to_string(count);
    std::string kind_name = tr(kind.name);
    std::string criteria = tr(kind.criteria);
    return make(
        "comparer",
        tr_args("Comparer les {count} {kind}", {{"count", number}, {"kind", kind_name}}),
        tr_args("Comparer les {count} {kind} en tableau : {criteria}",
                {{"count", number}, {"kind", kind_name}, {"criteria", criteria}}),
        "comparer",
        fill(comparison_instruction_template, {number, kind.name, kind.criteria, kind.closing}),
        tr("Comparer"));
}

std::optional<Suggestion> suggestion_for_files(const SuggestionSources& sources) {
    if (!sources.inputs) return std::nullopt;
    std::optional<CapturedFiles> inputs = sources.inputs();
    if (!inputs) return std::nullopt;
    // These pointers refer to elements of `inputs`, which must stay alive and unmodified until the
    // function returns.
    std::vector<const documents::CapturedFile*> kept;
    for (const documents::CapturedFile& file : *inputs)
        if (file.file_content()) kept.push_back(&file);
    // The limit applies to files that have content: six attachments of which one has none leave
    // five, and still get a comparison.
    if (kept.empty() || kept.size() > kMaxFiles) return std::nullopt;

    if (kept.size() == 1) {
        const documents::FileContent& content = *kept.front()->file_content();
        // A recording gets the minutes chip whether or not its transcript is ready, so this test
        // comes before the search for text.
        if (std::holds_alternative<documents::Audio>(content))
            return make("compte-rendu", tr("Compte rendu de la réunion"),
                        tr("Faire le compte rendu : décisions, actions, qui fait quoi"),
                        "mettre-au-propre", std::string(minutes_instruction), tr("Compte rendu"));
        std::optional<std::string_view> text;
        if (const auto* doc = std::get_if<documents::Document>(&content)) text = doc->text;
        if (const auto* scan = std::get_if<documents::Scan>(&content); scan && scan->text)
            text = *scan->text;
        if (!text) return std::nullopt;
        // The file is treated as neither dictated nor the user's own, which leaves the reply and
        // summary rules open to it; a summary result is then dropped, so a long plain document
        // gives no chip.
        auto suggestion = suggest_action(*text, false, false);
        if (!suggestion || suggestion->id == "resumer") return std::nullopt;
        return suggestion;
    }

    const DocumentKind* common = nullptr;
    for (const documents::CapturedFile* file : kept) {
        const DocumentKind* kind = document_kind_of(*file);
        // One file of unknown kind, or of a different kind from those before it, cancels the whole
        // comparison, since the criteria columns belong to a single kind.
        if (!kind || (common && kind != common)) return std::nullopt;
        common = kind;
    }
    return comparison_suggestion(*common, kept.size());
}

}  // namespace

const DocumentKind* document_kind_of(const documents::CapturedFile& file) {
    // The name takes precedence, and the text is read just when the name says nothing. A file
    // named as a devis stays one even if its text speaks mostly of invoices.
    if (const DocumentKind* kind = kind_by_name(file.name)) return kind;
    const documents::FileContent* content = file.file_content();
    if (!content) return nullptr;
    std::optional<std::string_view> text = file_text(*content);
    if (!text) return nullptr;
    return kind_by_content(*text);
}

Suggestion explain_error_suggestion() {
    return make("erreur", tr("Expliquer l'erreur"),
                tr("Expliquer cette erreur simplement, et quoi essayer"), "expliquer");
}

// Rule order: error, translation, contract, reply, summary. Dictated text leaves early with its
// two own rules, so it is never offered a translation or a summary. `own` closes the last two
// rules alone; the user's own text can still be translated or have its contract explained.
std::optional<Suggestion> suggest_action(std::string_view text, bool dictated, bool own) {
    std::string_view t = util::trim(text);
    if (util::scalar_count(t) <= kShortText) {
        if (dictated) return std::nullopt;
        if (looks_like_error(t)) return explain_error_suggestion();
        return std::nullopt;
    }
    if (dictated) {
        if (is_message_to_relay(t))
            return make("rediger", tr("Rédiger un message"),
                        tr("Rédiger le message à partir de ce qui a été dit"), "rediger");
        if (is_dictated_list(t))
            return make("mettre-au-propre", tr("Mettre au propre"),
                        tr("Mettre cette liste au propre"), "mettre-au-propre",
                        std::string(list_instruction));
        return std::nullopt;
    }

    if (looks_like_error(t)) return explain_error_suggestion();

    const std::size_t words = word_count(t);
    // The outer optional says whether detection has run, the inner one whether it found a
    // language. Keeping both lets a failed detection be remembered, so the text is analysed at
    // most once though two rules may ask.
    std::optional<std::optional<i18n::DetectedLanguage>> detected;
    auto language = [&] {
        if (!detected) detected = i18n::detect_language(t);
        return *detected;
    };

    if (words >= kTranslateMinWords) {
        if (auto lang = language()) {
            std::string_view code = i18n::detected_language_code(*lang);
            // The skill translates a text that is not in the UI language into it: the chip
            // names that target, never the text's own language.
            if (code != i18n::ui_language()) {
                std::string name = tr(i18n::get_language_name(code));
                std::string target = tr(i18n::get_ui_language_name());
                return make("traduire", tr_args("Traduire en {target}", {{"target", target}}),
                            tr_args("Traduire en {target} (texte en {language})",
                                    {{"target", target}, {"language", name}}),
                            "traduire");
            }
        }
    }

    const bool greeting = opens_with_greeting(t);
    // A greeting marks a message, which may quote contract terms, so it skips this rule and can
    // still reach the reply test.
    if (!greeting && is_contract(t))
        return make("contrat", tr("Points clés du contrat"),
                    tr("Les points clés du contrat : engagement, durée, préavis, frais"),
                    "expliquer", std::string(contract_instruction), tr("Points clés"));

    // Both remaining candidates need a text that is not the user's own.
    if (own) return std::nullopt;

    if (words <= kReplyMaxWords && !automated_message_pattern().is_match(t)) {
        const bool mention = mention_pattern().is_match(t);
        const bool question = has_real_question(t);
        bool gate = mention || greeting;
        // Without a mention or greeting, a question has to look addressed to the reader: at most
        // 80 words, at most 3 non-blank lines, and a second-person form in its language. When no
        // language is detected the French pattern is used; a language without a pattern leaves the
        // gate shut.
        if (!gate && question && words <= kAddressedMaxWords) {
            if (non_blank_line_count(t) <= kAddressedMaxLines) {
                auto lang = language();
                std::string_view code = lang ? i18n::detected_language_code(*lang) : "fr"sv;
                const util::Regex* second_person = second_person_pattern(code);
                gate = second_person && second_person->is_match(t);
            }
        }
        // Being addressed is not enough: the text must also ask or request something. A greeting
        // followed by plain news falls through to the summary test.
        if (gate && (question || request_pattern().is_match(t)))
            return make("repondre", tr("Répondre"), tr("Répondre à ce message"), "repondre");
    }

    // A message with a greeting must be longer to earn a summary: 300 words qualify without one
    // (250) but not with one (350). This is reached after the reply rule, so a 600-word letter
    // with a greeting and a question gets a reply chip.
    const std::size_t threshold = greeting ? kSummaryWordsAfterGreeting : kSummaryWords;
    if (words >= threshold) {
        std::optional<std::string> consigne;
        if (has_several_document_headings(t)) consigne = std::string(several_documents_instruction);
        return make("resumer", tr("Résumer"),
                    tr_args("Résumer ce texte de {count} mots", {{"count", std::to_string(words)}}),
                    "resumer", std::move(consigne));
    }
    return std::nullopt;
}

namespace {

// The first line of a profile field that is not blank, trimmed and lower-cased.
std::optional<std::string> first_line(std::string_view field) {
    for (std::string_view line : text_lines(field)) {
        std::string_view t = util::trim(line);
        if (!t.empty()) return util::to_lower(t);
    }
    return std::nullopt;
}

// A closing line without its decorations: neither alphanumeric nor "." at both ends, then the
// trailing dots, then white space.
std::string bare(std::string_view line) {
    // The dot is kept at this stage so that trailing dots are removed in their own step; dots
    // inside, as in "p. durand", survive. "— p. durand," becomes "p. durand" and "paul d." becomes
    // "paul d".
    auto keep = [](char32_t c) { return c == '.' || util::is_alphanumeric(c); };
    std::u32string wide = util::to_u32(line);
    std::size_t begin = 0, end = wide.size();
    while (begin < end && !keep(wide[begin])) ++begin;
    while (end > begin && !keep(wide[end - 1])) --end;
    while (end > begin && wide[end - 1] == U'.') --end;
    return std::string(
        util::trim(util::from_u32(std::u32string_view(wide).substr(begin, end - begin))));
}

// Takes the whole first character, not its first byte, so an initial such as "é" stays valid
// UTF-8. Callers pass words from split_whitespace, which are not empty.
std::string first_char(std::string_view word) {
    std::size_t pos = 0;
    util::decode_char(word, pos);
    return std::string(word.substr(0, pos));
}

// Both arguments must already be lower-cased. For "paul durand" it accepts the full name anywhere
// in the line, or a line that reduces to "paul", "p. durand", "p durand", "p.durand" or "paul d".
// Middle names are ignored in the short forms.
bool signed_by(std::string_view closing, std::string_view p) {
    std::string t = bare(closing);
    std::vector<std::string_view> words = util::split_whitespace(p);
    // A one-word name must be the whole line; searching for it inside the line would take a
    // sentence that merely mentions the person for a signature.
    if (words.size() <= 1) return t == p;
    if (closing.find(p) != std::string_view::npos) return true;
    std::string_view first = words.front();
    std::string_view last = words.back();
    std::string f0 = first_char(first);
    std::string l0 = first_char(last);
    const std::array<std::string, 5> forms = {
        std::string(first),           f0 + ". " + std::string(last), f0 + " " + std::string(last),
        f0 + "." + std::string(last), std::string(first) + " " + l0,
    };
    return std::find(forms.begin(), forms.end(), t) != forms.end();
}

}  // namespace

bool is_own_text(std::string_view text, std::string_view name, std::string_view signature) {
    std::string_view written = text;
    // Everything from the quoted part on is cut off, otherwise a signature of the user in an
    // earlier, quoted message would make someone else's reply look like theirs.
    if (auto quote = quoted_reply_pattern().find(text)) written = text.substr(0, quote->start());

    std::vector<std::string> closings;
    std::vector<std::string_view> lines = text_lines(written);
    // Walks up from the bottom and keeps four useful lines. Blank lines and greetings use up no
    // place; a greeting must be skipped because in a short message it could hold the user's name
    // as the addressee.
    for (auto it = lines.rbegin(); it != lines.rend() && closings.size() < kOwnClosingLines; ++it) {
        std::string_view t = util::trim(*it);
        if (t.empty() || greeting_pattern().is_match(t)) continue;
        closings.push_back(util::to_lower(t));
    }
    for (std::string_view field : {name, signature}) {
        std::optional<std::string> p = first_line(field);
        // A field of one or two characters is ignored, as it could match a closing line by chance.
        // An empty field gives no line at all, so with both fields empty the answer is false.
        if (!p || util::scalar_count(*p) <= 2) continue;
        for (const std::string& closing : closings)
            if (signed_by(closing, *p)) return true;
    }
    return false;
}

std::optional<Suggestion> tab_suggestion(const TabSuggestionArgs& args,
                                         const SuggestionSources& sources) {
    // `entry` takes precedence: any text in the arguments is then ignored, even when the files
    // yield no suggestion.
    if (args.entry) return suggestion_for_files(sources);
    if (!args.text) return std::nullopt;
    bool own = args.editable;
    // Text in an editable field counts as the user's own without further proof, so the owner is
    // looked up just for other text. A missing owner callback gives empty names, which match
    // nothing.
    if (!own) {
        OwnerNames owner = sources.owner ? sources.owner() : OwnerNames{};
        own = is_own_text(*args.text, owner.name, owner.signature);
    }
    return suggest_action(*args.text, args.dictated, own);
}

// Loads the settings on each call and keeps no copy, so a changed profile name applies to the next
// suggestion.
OwnerNames owner_names_from_settings() {
    settings::Settings loaded = settings::load_settings();
    return OwnerNames{std::move(loaded.profile.name), std::move(loaded.profile.signature)};
}

std::optional<Suggestion> tab_suggestion(const TabSuggestionArgs& args,
                                         std::function<std::optional<CapturedFiles>()> inputs) {
    // The loader is passed as a function, not called here, so the settings are read only if the
    // ownership test needs them.
    return tab_suggestion(args, SuggestionSources{owner_names_from_settings, std::move(inputs)});
}

}  // namespace lumova::actions
