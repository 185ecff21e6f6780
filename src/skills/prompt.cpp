/*
 * Builds the message list for one request: a system message, a user message, then the earlier
 * turns. build_skill_prompt normalises the request and takes one of three paths: a free request, a
 * skill that works without a text, or a skill that needs one, for which text_skill_parts works out
 * what goes before and after the text. append_writer_profile then adds to the system message the
 * profile blocks the skill asks for. In local mode the company sheet and the vocabulary stay out
 * of the system message, and the entries that match the request go at the head of the user message
 * instead. Those matches come from two cursors that the caller advances until they give none.
 */
#include "skills/prompt.hpp"

#include <algorithm>
#include <array>

#include "email/email.hpp"
#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "i18n/translate.hpp"
#include "skills/lines.hpp"
#include "skills/registry.hpp"
#include "util/text.hpp"

namespace lumova::skills {
namespace {

using namespace std::string_view_literals;

// general_prompt replaces {langue}. The <texte> tags named here have to stay the same as those
// build_skill_prompt writes around the selection.
constexpr std::string_view kGeneralPromptStart =
    "Tu es lumova, un assistant d'écriture qui travaille sur l'ordinateur de l'utilisateur. Tu "
    "écris en {langue}, sauf demande contraire.\n\nL'utilisateur te fait une demande. S'il a "
    "sélectionné un texte ou des fichiers, leur contenu est donné entre les balises <texte> et "
    "</texte> : c'est ce sur quoi porte sa demande.";
// Appended after the {langue} replacement, so a placeholder written in this part would reach the
// model as it stands.
constexpr std::string_view kGeneralPromptRules =
    "\n\nRègles strictes :"
    "\n- Ta réponse sera collée telle quelle là où l'utilisateur écrit : elle contient uniquement "
    "le texte demandé, sans introduction (« Voici… »), sans commentaire, et sans Markdown sauf "
    "s'il le demande."
    "\n- N'invente aucun fait, aucun chiffre, aucune date ni aucun nom. S'il manque une "
    "information essentielle, écris « [à compléter] »."
    "\n- Tu n'as accès ni à Internet ni aux autres documents de l'utilisateur : quand la demande "
    "exige une connaissance précise que tu ne peux pas vérifier (chiffres, lois, actualité), "
    "dis-le en une phrase."
    "\n- Garde le registre (tutoiement ou vouvoiement) du texte sélectionné, quand il y en a un.";

constexpr std::string_view kSystemEnd =
    "\n\nSi l'utilisateur te demande ensuite de modifier ta réponse, renvoie la nouvelle version "
    "complète, en appliquant sa demande et les règles ci-dessus, sans commentaire.";
// Put around each earlier user turn, so that a short change request is answered with the whole
// text and not with the changed passage alone.
constexpr std::string_view kHistoryStart = "Modifie ta dernière réponse selon cette demande : ";
constexpr std::string_view kHistoryEnd =
    "\n\nRenvoie le texte complet, du début à la fin, avec la modification intégrée — pas "
    "seulement la partie ajoutée ou modifiée. Réponds uniquement avec ce texte.";

// Takes the place of the instruction when a skill that needs no text is run without one, so the
// user message still asks for something.
constexpr std::string_view kDefaultInstruction = "Fais-le.";
constexpr std::string_view kSheetNotesStart =
    "Précisions de la fiche de l'entreprise, utiles ici :\n";
constexpr std::string_view kVocabularyNotesStart =
    "Mots à garder exactement tels quels (noms, produits, sigles) : ";

// Compared with the raw application name, so case and spaces count: "slack" or "Slack " is not
// found here.
constexpr std::array kChatApps = {"Teams"sv,     "Slack"sv,     "Crisp"sv,      "Signal"sv,
                                  "Discord"sv,   "WhatsApp"sv,  "Telegram"sv,   "LinkedIn"sv,
                                  "Messenger"sv, "Instagram"sv, "Google Chat"sv};

// Whether a profile block goes into the skill's prompt, as its definition's `profile` says; none
// stands for the free request, which gets every block but the signature.
bool gets_block(std::string_view block, std::optional<std::string_view> skill,
                bool free_request_included = true) {
    // A free request takes the caller's default, which is false for the signature alone.
    if (!skill) return free_request_included;
    // The handle stays in a local while `found`, which comes from that list, is in use. An id that
    // is not in the list gets no block.
    SkillListHandle skills = load_skills();
    const Skill* found = find_skill(*skills, *skill);
    return found != nullptr && has_profile(*found, block);
}

// Trimmed, and none when absent or blank.
std::optional<std::string> normalised(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view trimmed = util::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

// Most text is ASCII: answer those characters without asking ICU.
bool is_alnum(char32_t c) {
    // OR with 0x20 maps A-Z onto a-z ('A' 0x41 becomes 0x61) and brings no other ASCII character
    // into that range: '@' becomes 0x60 and '[' becomes 0x7B, just outside it.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return util::is_alphanumeric(c);
}

// Calls `fn(word, digits_only, length)` for each maximal run of alphanumeric characters.
template <typename Fn>
void for_each_alnum_run(std::string_view text, Fn&& fn) {
    // Offsets are in bytes while `run_chars` counts characters: "été" is five bytes of UTF-8 but
    // is reported with length 3. The words handed to `fn` are views into `text`.
    std::size_t pos = 0, run_start = 0, run_chars = 0;
    bool digits_only = true;
    auto finish = [&](std::size_t end) {
        // Two separators in a row, or an empty text, reach this with no run open, and `fn` is not
        // called.
        if (run_chars > 0) fn(text.substr(run_start, end - run_start), digits_only, run_chars);
        run_chars = 0;
        digits_only = true;
    };
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = util::decode_char(text, pos);
        if (is_alnum(c)) {
            if (run_chars == 0) run_start = start;
            ++run_chars;
            // Digits outside ASCII keep the run going but make it count as a word, not as a
            // number.
            if (c < '0' || c > '9') digits_only = false;
        } else {
            finish(start);
        }
    }
    // Closes a run that reaches the end of the text, with no separator after it to do so.
    finish(text.size());
}

std::string_view ui_language_name() { return i18n::get_ui_language_name(); }

// Runs of letters and apostrophes, lower-cased, looking for the register the text uses.
std::optional<std::string_view> register_of(std::string_view text) {
    // A formal word settles the answer at once, while an informal one is only remembered until the
    // whole text has been read. So "je te remercie, et vous ?" gives "vouvoiement", in whatever
    // order the two appear.
    bool tutoiement = false;
    std::string word;
    auto finish = [&]() -> bool {
        if (word.empty()) return false;
        std::string lower = util::to_lower(word);
        word.clear();
        if (lower == "vous" || lower == "votre" || lower == "vos") return true;
        // Apostrophes belong to the word, so "t'envoie" arrives whole and is recognised by its
        // prefix, with the straight or the curly apostrophe.
        if (lower == "tu" || lower == "ta" || lower == "te" || lower == "toi" || lower == "ton" ||
            lower == "tes" || lower.starts_with("t'") || lower.starts_with("t\u2019"))
            tutoiement = true;
        return false;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = util::decode_char(text, pos);
        bool letter = c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : util::is_alphabetic(c);
        if (letter || c == '\'' || c == U'\u2019') {
            word.append(text.substr(start, pos - start));
        } else if (finish()) {
            return "vouvoiement";
        }
    }
    // The last word may end with the text, so it is tested here before the informal result is
    // given.
    if (finish()) return "vouvoiement";
    if (tutoiement) return "tutoiement";
    return std::nullopt;
}

// Gives a phrase that fits after "au nom de qui tu écris : ", from the name, the company or both;
// empty when both are blank, and append_writer_profile then leaves the sentence out.
std::string who_writes(const WriterContext& writer) {
    std::string name = trimmed(writer.name);
    std::string company = trimmed(writer.company);
    if (!name.empty() && !company.empty()) return name + ", de l'entreprise " + company;
    if (!name.empty()) return name;
    if (!company.empty()) return "quelqu'un de l'entreprise " + company;
    return {};
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out.append(separator);
        out.append(words[i]);
    }
    return out;
}

// Within `limit` edits of each other (insertions, deletions, substitutions of one character).
bool within_edits(std::u32string_view a, std::u32string_view b, std::size_t limit) {
    // The shorter text becomes `a`, which sets the row length. Only the local views are swapped.
    if (a.size() > b.size()) std::swap(a, b);
    // Each edit changes the length by at most one, so a larger gap already rules a match out. This
    // test also ensures that the band below still reaches the last cell of `a` in the last row.
    if (b.size() - a.size() > limit) return false;
    // Banded Levenshtein: only the cells within `limit` of the diagonal can stay under the limit.
    constexpr std::size_t kStack = 64;
    // Two rows are enough, as a cell depends on its own row and the one before. Texts of up to 63
    // characters fit these arrays; a longer `a` goes to the heap.
    std::array<std::size_t, kStack> row_a{}, row_b{};
    std::vector<std::size_t> heap_a, heap_b;
    std::size_t* previous = row_a.data();
    std::size_t* current = row_b.data();
    if (a.size() + 1 > kStack) {
        heap_a.resize(a.size() + 1);
        heap_b.resize(a.size() + 1);
        previous = heap_a.data();
        current = heap_b.data();
    }
    // Stands for "too many edits". Costs are capped at this value, since how far they pass the
    // limit does not matter.
    const std::size_t big = limit + 1;
    for (std::size_t i = 0; i <= a.size(); ++i) previous[i] = std::min(i, big);
    for (std::size_t j = 1; j <= b.size(); ++j) {
        // With a limit of 2, row 5 covers columns 3 to 7, cut at the length of `a`. A cell further
        // from the diagonal needs more than 2 insertions or deletions.
        std::size_t lo = j > limit ? j - limit : 1;
        std::size_t hi = std::min(a.size(), j + limit);
        current[0] = std::min(j, big);
        // The rows are reused, so the cell left of the band may hold a value from two rows back.
        // It is overwritten because the first cell of the band reads it as its left neighbour.
        if (lo > 1) current[lo - 1] = big;
        std::size_t row_best = lo > 1 ? big : current[0];
        for (std::size_t i = lo; i <= hi; ++i) {
            std::size_t cost = previous[i - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cost = std::min(cost, previous[i] + 1);
            cost = std::min(cost, current[i - 1] + 1);
            current[i] = std::min(cost, big);
            row_best = std::min(row_best, current[i]);
        }
        // The band moves one column right in the next row, which reads this cell as the one above
        // its last column; it must not hold an old value.
        if (hi < a.size()) current[hi + 1] = big;
        // The lowest cost of a row never goes down in later rows, so once it passes the limit the
        // result is known.
        if (row_best > limit) return false;
        // The finished row becomes `previous`, which is why the result is read from there after
        // the loop, also when both texts are empty and no row was computed.
        std::swap(previous, current);
    }
    return previous[a.size()] <= limit;
}

bool has_white_space(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char32_t c) { return util::is_white_space(c); });
}

// Keeps the sheet lines that share the most words with the request, at most three, in sheet order.
// The result is empty or ends with a blank line, so it can go straight before the request.
std::string sheet_notes(std::string_view sheet_text, std::string_view probe) {
    if (util::is_blank(probe)) return {};
    WordSet request_words = collect_words(probe);
    // A sheet line needs two shared words to be relevant, so a request with fewer can match none.
    if (request_words.size() < 2) return {};
    SheetLineCursor cursor{sheet_text, 0};
    std::vector<SheetLine> lines;
    std::size_t best = 0;
    while (auto line = next_relevant_sheet_line(cursor, request_words)) {
        // A better line discards those kept so far. Lines sharing 2, 3, 2 and 3 words leave the
        // second and the fourth.
        if (line->shared > best) {
            best = line->shared;
            lines.clear();
        }
        if (line->shared == best && lines.size() < 3) lines.push_back(*line);
    }
    if (lines.empty()) return {};
    std::string notes(kSheetNotesStart);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) notes.push_back('\n');
        notes.append(util::trim(lines[i].text));
    }
    notes.append("\n\n");
    return notes;
}

// Lists the entries found in the request, in vocabulary order and spelled as the user entered
// them. Like sheet_notes, it gives an empty text or one that ends with a blank line.
std::string vocabulary_notes(const std::vector<std::string>& vocabulary, std::string_view probe) {
    if (vocabulary.empty()) return {};
    VocabularyCursor cursor = make_vocabulary_cursor(vocabulary, probe);
    std::string words;
    while (auto word = next_vocabulary_match(cursor)) {
        if (!words.empty()) words.append(", ");
        words.append(*word);
    }
    if (words.empty()) return {};
    return std::string(kVocabularyNotesStart) + words + ".\n\n";
}

// The request with its blank fields turned into none. `raw_app` points into the request, so this
// must not outlive it.
struct Normalised {
    std::optional<std::string> text;  // unchanged, but none when blank
    std::optional<std::string> consigne;
    std::optional<std::string> choice;
    std::optional<std::string> app;
    // The application name as given: the chat-application and mail-client tests compare it
    // exactly, untrimmed.
    std::optional<std::string_view> raw_app;
};

Normalised normalise(const Request& request) {
    Normalised n;
    // Blankness is tested, but the text is kept untrimmed, as it goes between the tags exactly as
    // selected.
    if (request.text && !util::is_blank(*request.text)) n.text = *request.text;
    n.consigne = normalised(request.consigne);
    n.choice = normalised(request.choice);
    n.app = normalised(request.app);
    if (n.app) n.raw_app = *request.app;
    return n;
}

// Needs the writer's details with sheet and vocabulary still in them, so build_skill_prompt passes
// the request's own and not the emptied copy.
std::string local_notes(const Normalised& n, std::optional<std::string_view> skill,
                        const WriterContext& writer) {
    std::string probe = n.text.value_or("");
    // Keeps the last word of the text and the first of the instruction from running together into
    // one word.
    probe.push_back('\n');
    probe.append(n.consigne.value_or(""));
    std::string notes;
    if (gets_block("sheet", skill)) notes.append(sheet_notes(writer.sheet_text, probe));
    if (gets_block("vocabulary", skill)) notes.append(vocabulary_notes(writer.vocabulary, probe));
    return notes;
}

// `header` goes before the tagged text and `tail` after it; `chat_message` tells
// append_writer_profile to leave out the signature.
struct TextSkillParts {
    std::string header;
    std::string tail;
    bool chat_message = false;
};

TextSkillParts text_skill_parts(const Skill& skill, const Normalised& n,
                                const WriterContext& writer) {
    // The caller must have checked that there is a text; it is read here without a test.
    const std::string& text = *n.text;
    const bool translate = skill.name == "traduire";
    std::vector<std::string> lines;
    std::string tail;

    if (n.consigne) lines.push_back("Consigne (prioritaire) : " + *n.consigne);

    std::optional<std::string> chosen;
    // A choice counts only if it equals one of the skill's own; otherwise the first one applies. A
    // skill without choices leaves `chosen` empty.
    if (n.choice &&
        std::find(skill.choices.begin(), skill.choices.end(), *n.choice) != skill.choices.end())
        chosen = *n.choice;
    else if (!skill.choices.empty())
        chosen = skill.choices.front();
    // For a translation the choice is the target language, which has its own line below.
    if (!translate && chosen) lines.push_back("Choix : " + *chosen);

    if (translate) {
        std::string ui(ui_language_name());
        std::string target;
        // A text in another language is translated into the interface language whatever the
        // choice. The choice matters only for a text already in the interface language.
        if (is_in_ui_language(text)) {
            if (chosen) target = util::to_lower(*chosen);
            // A choice naming the interface language would translate the text into the language it
            // is in, so the first of the filtered choices replaces it, or "anglais" when there is
            // none.
            if (!chosen || target == ui) {
                Skill filtered = filter_skill_choices(skill);
                target = filtered.choices.empty() ? std::string("anglais")
                                                  : util::to_lower(filtered.choices.front());
            }
        } else {
            target = ui;
        }
        lines.push_back("Langue cible : " + target);
        tail = "\n\nTraduis ce texte en " + target + ".";
    } else if (!skill.user_language) {
        auto language = i18n::detect_language(text);
        // The prompts are in French, so a French text needs no mention. For a language without a
        // name the model is told to recognise it, and to answer in it all the same.
        if (language != i18n::DetectedLanguage::French) {
            auto name = i18n::get_detected_language_name(language);
            lines.push_back("Langue du texte : " + std::string(name.value_or("à reconnaître")));
            tail = name ? "\n\nÉcris ta réponse en " + std::string(*name) + ", la langue du texte."
                        : std::string("\n\nÉcris ta réponse dans la langue du texte.");
        }
    } else {
        const bool french = i18n::detect_language(text) == i18n::DetectedLanguage::French;
        // The instruction is left out only when interface and text are both French. A French text
        // under another interface language still needs it, and so does a foreign text under a
        // French one.
        if (!(i18n::ui_language() == "fr" && french)) {
            tail = "\n\nÉcris ta réponse en " + std::string(ui_language_name()) +
                   ", la langue de l'utilisateur, quelle que soit celle du texte.";
        }
    }

    if (n.app) lines.push_back("Application : " + *n.app);

    // A register found in the text wins over the writer's setting. For `rediger` without
    // `detect_register`, finding one adds no line but still keeps the setting out, so the two
    // cannot contradict each other.
    if (skill.detect_register || skill.name == "rediger") {
        auto found = register_of(text);
        if (found) {
            if (skill.detect_register) lines.push_back("Registre : " + std::string(*found));
        } else if (writer.register_word) {
            lines.push_back("Registre : " + *writer.register_word);
        }
    }

    TextSkillParts parts;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) parts.header.push_back('\n');
        parts.header.append(lines[i]);
    }
    // The blank line belongs to the header, so with no lines the message starts directly with the
    // text tag.
    if (!parts.header.empty()) parts.header.append("\n\n");

    std::optional<std::string> chat_kind;
    // A known chat application decides by itself. Otherwise only `repondre` looks at the shape of
    // the text, and not when the application is a mail client.
    if (n.raw_app && std::find(kChatApps.begin(), kChatApps.end(), *n.raw_app) != kChatApps.end()) {
        chat_kind = std::string(*n.raw_app);
    } else if (skill.name == "repondre" && (!n.raw_app || email::is_not_mail_client(*n.raw_app)) &&
               looks_like_chat_message(text)) {
        chat_kind = "de discussion";
    }
    // Set for any skill, even where the instruction below is not added, because the signature is
    // out of place in a chat either way.
    parts.chat_message = chat_kind.has_value();
    if (chat_kind && skill.new_text && !translate) {
        // Goes before what `tail` already holds, so the language instruction stays last.
        tail = "\n\nC'est un message " + *chat_kind +
               " : quelques lignes directes, sans « Bonjour [nom] » de courrier, sans « "
               "Cordialement » ni signature." +
               tail;
    }
    parts.tail = std::move(tail);
    return parts;
}

}  // namespace

std::string general_prompt(std::string_view language_name) {
    std::string prompt = util::replace_all(kGeneralPromptStart, "{langue}", language_name);
    prompt.append(kGeneralPromptRules);
    return prompt;
}

// Adds the blocks in a fixed order, each opening with its own blank line. A block appears only if
// the skill asks for it and the writer's field is not empty, so an empty profile returns `system`
// unchanged.
std::string append_writer_profile(std::string system, std::optional<std::string_view> skill_id,
                                  const WriterContext& writer, bool chat_message) {
    if (gets_block("writer", skill_id)) {
        std::string who = who_writes(writer);
        if (!who.empty()) {
            system.append("\n\nL'utilisateur, au nom de qui tu écris : ");
            system.append(who);
            system.append(
                ". Ne le présente pas s'il n'y a pas lieu ; ne l'ajoute pas en signature.");
        }
    }
    if (gets_block("job", skill_id)) {
        std::string job = trimmed(writer.job);
        if (!job.empty()) {
            system.append("\n\nContexte : l'utilisateur est ");
            system.append(job);
            system.append(
                ". Écris comme le ferait quelqu'un de son métier, avec ses mots, sans inventer de "
                "faits.");
        }
    }
    // The `false` keeps the signature out of free requests, which receive the other blocks.
    if (gets_block("signature", skill_id, false) && !chat_message) {
        std::string signature = trimmed(writer.signature);
        if (!signature.empty()) {
            system.append(
                "\n\nSignature de l'utilisateur : termine le message par la formule de politesse, "
                "puis cette signature, telle quelle, à la ligne :\n");
            system.append(signature);
        }
    }
    // In local mode the caller has emptied the sheet and the vocabulary, so this block and the
    // next add nothing.
    if (gets_block("sheet", skill_id)) {
        std::string sheet = trimmed(writer.sheet_text);
        if (!sheet.empty()) {
            system.append(
                "\n\nCe que l'on sait de l'entreprise de l'utilisateur (tiré de son site). "
                "Sers-t'en pour écrire juste (offres, prix, délais, conditions) ; si une "
                "information manque, écris [à compléter] plutôt que de l'inventer "
                ":\n<entreprise>\n");
            system.append(sheet);
            system.append("\n</entreprise>");
        }
    }
    if (gets_block("vocabulary", skill_id) && !writer.vocabulary.empty()) {
        system.append("\n\nMots à garder exactement tels quels (noms, produits, sigles) : ");
        system.append(join(writer.vocabulary, ", "));
        system.append(".");
    }
    return system;
}

// Gives a translated error message instead of messages for an unknown skill, a free request
// without an instruction, or a skill that needs a text and has none.
std::expected<std::vector<Message>, std::string> build_skill_prompt(const Request& request,
                                                                    bool local) {
    // Held to the end of the function: `skill`, `skill_id` and `base` all refer to the list behind
    // it.
    SkillListHandle skills = load_skills();
    const Skill* skill = nullptr;
    if (request.skill) {
        skill = find_skill(*skills, *request.skill);
        if (!skill)
            return std::unexpected(
                i18n::translate_with_args("Skill inconnue : {id}", {{"id", *request.skill}}));
    }
    std::optional<std::string_view> skill_id;
    if (skill) skill_id = skill->name;

    const Normalised n = normalise(request);
    // Drawn from the full profile, before the sheet and the vocabulary are removed from the local
    // copy below.
    std::string notes = local ? local_notes(n, skill_id, request.writer) : std::string();

    WriterContext local_writer;
    const WriterContext* writer = &request.writer;
    // The profile is copied only here, to be emptied; otherwise `writer` points at the request's
    // own.
    if (local) {
        local_writer = request.writer;
        local_writer.sheet_text.clear();
        local_writer.vocabulary.clear();
        writer = &local_writer;
    }

    std::string system;
    std::string user;
    if (!skill) {
        if (!n.consigne) return std::unexpected(std::string(i18n::translate("Écris ta demande.")));
        system =
            append_writer_profile(general_prompt(ui_language_name()), std::nullopt, *writer, false);
        user = std::move(notes);
        user.append(*n.consigne);
        if (n.text) {
            user.append("\n\n<texte>\n");
            user.append(*n.text);
            user.append("\n</texte>");
        }
    } else {
        // A skill without a local prompt uses its normal one in local mode too.
        const std::string& base =
            local && skill->local_prompt ? *skill->local_prompt : skill->prompt;
        if (!skill->needs_text) {
            system = append_writer_profile(base, skill_id, *writer, false);
            user = std::move(notes);
            user.append(n.consigne ? std::string_view(*n.consigne) : kDefaultInstruction);
            if (n.text) {
                user.append("\n\n<texte>\n");
                user.append(*n.text);
                user.append("\n</texte>");
            }
            // The skill prompts are in French, so another interface language has to be named; the
            // closing words let the user's own instruction override it.
            if (i18n::ui_language() != "fr") {
                user.append("\n\nÉcris ta réponse en ");
                user.append(ui_language_name());
                user.append(", sauf demande contraire.");
            }
        } else {
            if (!n.text)
                return std::unexpected(
                    std::string(i18n::translate("Sélectionne d'abord un texte.")));
            // Has to run before the system message is built, as its `chat_message` decides on the
            // signature there.
            TextSkillParts parts = text_skill_parts(*skill, n, request.writer);
            system = append_writer_profile(base, skill_id, *writer, parts.chat_message);
            user = std::move(notes);
            user.append(parts.header);
            user.append("<texte>\n");
            user.append(*n.text);
            user.append("\n</texte>");
            user.append(parts.tail);
        }
    }
    // Common to the three paths and placed after the profile, so that "les règles ci-dessus"
    // covers everything before it.
    system.append(kSystemEnd);

    std::vector<Message> messages;
    messages.reserve(2 + request.history.size());
    messages.push_back(Message{"system", std::move(system), {}});
    messages.push_back(Message{"user", std::move(user), {}});
    // The history follows the first request in its own order. User turns are wrapped as change
    // requests, and the others are copied as they are.
    for (const Message& turn : request.history) {
        if (turn.role == "user") {
            std::string content(kHistoryStart);
            content.append(turn.content);
            content.append(kHistoryEnd);
            messages.push_back(Message{"user", std::move(content), {}});
        } else {
            messages.push_back(turn);
        }
    }
    return messages;
}

// The whole line has to be a closing: "merci" counts, "merci pour tout" does not. New entries must
// be written as util::fold_accents returns them, or they will never match.
bool is_closing_line(std::string_view line) {
    static constexpr std::array kClosings = {"best"sv,
                                             "merci"sv,
                                             "bises"sv,
                                             "regards"sv,
                                             "a bientot"sv,
                                             "bien a vous"sv,
                                             "salutations"sv,
                                             "cordialement"sv,
                                             "best regards"sv,
                                             "kind regards"sv,
                                             "bonne journee"sv,
                                             "belle journee"sv,
                                             "merci d'avance"sv,
                                             "bien cordialement"sv,
                                             "tres cordialement"sv,
                                             "sinceres salutations"sv};
    std::string_view t = util::trim(line);
    // Repeated until none is left, so "merci..." is reduced to "merci".
    while (!t.empty() && (t.back() == '!' || t.back() == ',' || t.back() == '.'))
        t.remove_suffix(1);
    std::string folded = util::fold_accents(t);
    return std::find(kClosings.begin(), kClosings.end(), folded) != kClosings.end();
}

// Taken as chat unless something points to a letter: a greeting line, 60 words or more, or a
// closing line. An empty text therefore counts as chat.
bool looks_like_chat_message(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : split_lines(text)) {
        std::string_view t = util::trim(line);
        if (!t.empty()) lines.push_back(t);
    }
    // The first line that is not blank is a greeting when it ends with a comma and has at most
    // four words, as in "Bonjour madame,".
    if (!lines.empty() && lines.front().ends_with(',') &&
        util::split_whitespace(lines.front()).size() < 5)
        return false;
    if (util::split_whitespace(text).size() >= 60) return false;
    return std::none_of(lines.begin(), lines.end(),
                        [](std::string_view l) { return is_closing_line(l); });
}

// Short words are dropped as too common to show a link, but numbers of any length stay: "48" is
// kept, "les" is not.
WordSet collect_words(std::string_view text) {
    WordSet words;
    for_each_alnum_run(text, [&](std::string_view word, bool digits_only, std::size_t chars) {
        if (chars >= 4 || digits_only) words.insert(util::to_lower(word));
    });
    return words;
}

// Gives the next line that shares at least two words with the request and moves the cursor past
// it, so repeated calls walk the sheet once. The returned line is a view into the sheet text.
std::optional<SheetLine> next_relevant_sheet_line(SheetLineCursor& cursor,
                                                  const WordSet& request_words) {
    static constexpr std::array kVocabularyHeadings = {"Vocabul"sv, "Wortschatz"sv,
                                                       "Woordenschat"sv, "Słownictwo"sv};
    while (!cursor.rest.empty()) {
        // Without a line feed, `end` is npos and substr takes all that remains.
        std::size_t end = cursor.rest.find('\n');
        std::string_view line = cursor.rest.substr(0, end);
        cursor.rest =
            end == std::string_view::npos ? std::string_view() : cursor.rest.substr(end + 1);
        // Counted before any line is skipped, so the number is the line's true position in the
        // sheet.
        std::size_t number = cursor.next_number++;
        if (util::is_blank(line)) continue;
        std::string_view lead = util::trim_start(line);
        if (std::any_of(kVocabularyHeadings.begin(), kVocabularyHeadings.end(),
                        [&](std::string_view h) { return lead.starts_with(h); }))
            continue;
        // Distinct words of the line that the request has too.
        std::vector<std::string> shared_words;
        // The same filter and lower-casing as collect_words; if the two differed, words present on
        // both sides could fail to match. A word repeated in the line counts once.
        for_each_alnum_run(line, [&](std::string_view word, bool digits_only, std::size_t chars) {
            if (chars < 4 && !digits_only) return;
            std::string lower = util::to_lower(word);
            if (request_words.contains(lower) &&
                std::find(shared_words.begin(), shared_words.end(), lower) == shared_words.end())
                shared_words.push_back(std::move(lower));
        });
        std::size_t shared = shared_words.size();
        if (shared >= 2) return SheetLine{number, line, shared};
    }
    return std::nullopt;
}

// Prepares the request once for the whole vocabulary. The cursor keeps a view of the vocabulary,
// which has to outlive it, but owns the folded text and the tokens.
VocabularyCursor make_vocabulary_cursor(std::span<const std::string> vocabulary,
                                        std::string_view probe) {
    // Only words of five characters or more are matched approximately, within two edits: shorter
    // tokens can never be close enough.
    constexpr std::size_t kShortestUseful = 3;
    VocabularyCursor cursor;
    cursor.rest = vocabulary;
    cursor.folded_probe = util::fold_accents(probe);
    for_each_alnum_run(cursor.folded_probe, [&](std::string_view token, bool, std::size_t chars) {
        // The shortest word compared approximately has five characters and allows one edit, so a
        // match needs at least four; the bound of 3 loses nothing.
        if (chars >= kShortestUseful) cursor.tokens.push_back(util::to_u32(token));
    });
    // Repeated tokens are removed so that next_vocabulary_match does not compare the same pair
    // twice; their order has no effect on the result.
    std::sort(cursor.tokens.begin(), cursor.tokens.end());
    cursor.tokens.erase(std::unique(cursor.tokens.begin(), cursor.tokens.end()),
                        cursor.tokens.end());
    return cursor;
}

std::optional<std::string_view> next_vocabulary_match(VocabularyCursor& cursor) {
    while (!cursor.rest.empty()) {
        const std::string& word = cursor.rest.front();
        // Moved on before the tests, so the next call continues after this word whether it matches
        // or not.
        cursor.rest = cursor.rest.subspan(1);
        // An empty word would "occur" in every text.
        if (util::is_blank(word)) continue;
        std::string folded = util::fold_accents(word);
        // A plain search on the folded forms, which also finds entries of several words and words
        // inside longer ones.
        if (cursor.folded_probe.find(folded) != std::string::npos) return word;
        std::u32string wide = util::to_u32(folded);
        // In a word of four characters or fewer one edit easily gives a different word, and an
        // entry with spaces can never equal a single token; both need the exact occurrence above.
        if (wide.size() <= 4 || has_white_space(wide)) continue;
        // Five to seven characters allow one edit, eight or more allow two: "lumoba" still finds
        // "lumova", one substitution in six characters.
        std::size_t limit = wide.size() > 7 ? 2 : 1;
        for (const std::u32string& token : cursor.tokens)
            if (within_edits(wide, token, limit)) return word;
    }
    return std::nullopt;
}

}  // namespace lumova::skills
