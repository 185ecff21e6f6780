/*
 * Pins the shipped skill definitions to expected data: the texts in builtin_skill_texts must
 * parse, and the eleven skills named in kExpected are compared field by field with what find_skill
 * and load_skills return. kExpected, kPresentation and the own table further down are parallel,
 * with row i of each describing the same skill, so adding or moving a skill means editing the
 * three together. Other skills may join the registry; loops over the whole list either skip them
 * or hold them to general rules. The UI language outlives a single test and changes the
 * translation choices, so the fixture resets it to French around each one.
 */
#include "skills/builtin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "i18n/language.hpp"
#include "skills/registry.hpp"
#include "skills/skill.hpp"

namespace lumova::skills {
namespace {

using Strings = std::vector<std::string>;

// Rows are filled by position, and seven bools stand in a row, so swapping two of them still
// compiles and shows up only as a failed comparison. Keep the field order in step with the rows of
// kExpected.
struct Expected {
    std::string name;
    std::string title;
    bool needs_text;
    bool new_text;
    bool show_diff;
    bool check_dates;
    bool detect_register;
    bool user_language;
    bool prefer_remote;
    // Empty means the skill must carry no score at all, which differs from a score of 0; extraire
    // is the row that expects this.
    std::optional<std::uint32_t> local_score;
    std::optional<std::uint64_t> local_max_words;
    bool local_thinking;
    // Records only whether a local variant exists. Its wording is not compared, so it can be
    // edited without touching this table.
    bool has_local_prompt;
};

// Row order is part of the expectation, because the names are compared with the registry's order.
// Read the first row as: corriger takes a text, does not produce a new one, shows a diff, checks
// dates, has a local score of 98 and a limit of 150 words, no local thinking, and a local prompt.
const Expected kExpected[] = {
    {"corriger", "Corriger", true, false, true, true, false, false, false, 98, 150, false, true},
    {"reformuler", "Reformuler", true, false, false, true, true, false, false, 86, 150, false,
     true},
    {"traduire", "Traduire", true, true, false, false, false, false, false, 82, 150, false, false},
    {"mettre-au-propre", "Mettre au propre", true, true, false, true, true, false, true, 69,
     std::nullopt, false, false},
    {"rediger", "Rédiger un message", true, true, false, true, false, false, true, 72, std::nullopt,
     false, true},
    {"repondre", "Répondre", true, true, false, true, true, false, true, 56, std::nullopt, false,
     false},
    {"resumer", "Résumer", true, true, false, true, false, true, true, 51, std::nullopt, false,
     true},
    {"expliquer", "Expliquer simplement", true, true, false, true, false, true, true, 70,
     std::nullopt, false, false},
    {"extraire", "Extraire le texte", true, true, false, false, false, false, false, std::nullopt,
     std::nullopt, false, false},
    {"comparer", "Comparer", false, true, false, true, false, true, true, 64, std::nullopt, true,
     false},
    {"synthese", "Tout résumer ensemble", false, true, false, true, false, true, true, 54,
     std::nullopt, false, false},
};

// Has no name of its own: a row is tied to its skill only by its index, which FrontMatterValues
// takes from kExpected.
struct Presentation {
    std::string description;
    Strings rules;
};

// Same order as kExpected, and at least as many rows are needed because it is read with that
// table's index. The strings must match the definitions exactly, accents and punctuation included.
// The number of rules may differ between skills: repondre, the sixth row, has four where the
// others have three.
const Presentation kPresentation[] = {
    {"Orthographe, grammaire et ponctuation, sans rien reformuler.",
     {"Corrige l'orthographe, la grammaire et la ponctuation",
      "Ne reformule jamais : mêmes mots, même ordre",
      "Garde les retours à la ligne, les noms et les chiffres"}},
    {"Même message, mieux dit : plus clair, plus court, plus professionnel, plus amical.",
     {"Plus clair, ou l'intention choisie : plus court, plus professionnel, plus amical",
      "Garde le sens, les noms, les dates et les chiffres", "Garde la forme et le vouvoiement"}},
    {"Un texte étranger en français, ou ton texte dans une autre langue.",
     {"Traduit tout le texte, sans résumer ni ajouter", "Garde le ton, la forme et le vouvoiement",
      "Ne traduit pas les noms, marques, liens et chiffres"}},
    {"Une liste, des notes ou une transcription deviennent un document clair et structuré.",
     {"Regroupe et ordonne les idées, avec des titres courts s'il le faut",
      "Rien d'oublié, rien d'inventé",
      "Une réunion devient un compte rendu : décisions, actions, qui fait quoi"}},
    {"Quelques notes ou un brouillon deviennent un message pour quelqu'un, au format de l'app.",
     {"Fait de chaque note une phrase, en paragraphes", "Rien d'oublié, rien d'inventé",
      "Email ou message court, selon l'application"}},
    {"La réponse à un email ou un message, selon ton intention.",
     {"Répond à chaque question du message, dans l'ordre",
      "Suit l'intention choisie : accepter, décliner, relancer…",
      "Email ou message court, selon l'application", "N'invente aucun fait, aucune date"}},
    {"Les points clés en quelques puces.",
     {"Les points clés en 3 à 5 puces", "Garde les chiffres, les dates et les noms exacts",
      "Dans ta langue, quelle que soit celle du texte"}},
    {"Ce que dit un texte, un courrier ou un message d'erreur, en mots simples.",
     {"L'essentiel en une phrase, puis 2 à 5 points", "Des mots de tous les jours, sans jargon",
      "Ce qu'il faut faire, ou « rien à faire »"}},
    {"Le texte d'une image, d'un scan ou d'un enregistrement, tel quel.",
     {"Le texte tel quel, sans résumer ni corriger", "Lu sur ton ordinateur",
      "Garde les paragraphes, les listes et les tableaux"}},
    {"Plusieurs documents du même genre, comparés dans un tableau.",
     {"Un tableau : une ligne par document, les critères qui comptent en colonnes",
      "Les chiffres exacts, rien d'inventé", "Une phrase pour conclure"}},
    {"Un seul résumé pour plusieurs documents.",
     {"Les points clés de l'ensemble, en quelques puces",
      "Dit d'où vient chaque point quand c'est utile",
      "Garde les chiffres, les dates et les noms exacts"}},
};

// French is the language the tests assume. TearDown sets it again because googletest runs it even
// after a failed ASSERT has left a test early, for instance while the UI language is still "pl",
// so the next test does not inherit that.
class BuiltinSkills : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_ui_language("fr"); }
    void TearDown() override { i18n::set_ui_language("fr"); }
};

// The names of the registry's skills that are among the eleven, in registry order.
Strings eleven_in_order(const SkillList& skills) {
    // The walk goes over the registry and uses kExpected only as a filter, so the result shows the
    // registry's own order. A missing skill makes the list shorter and a repeated one appears
    // twice; both then differ from the expected names.
    Strings names;
    for (const Skill& s : skills)
        if (std::ranges::any_of(kExpected, [&](const Expected& e) { return e.name == s.name; }))
            names.push_back(s.name);
    return names;
}

// Every built-in text is a skill of its own; the eleven come in their order, whatever joins them.
TEST_F(BuiltinSkills, EveryDefinitionParsesAndTheElevenComeInOrder) {
    // EXPECT keeps the loop going after a failure, so one run reports each text that does not
    // parse.
    for (std::string_view text : builtin_skill_texts) EXPECT_TRUE(parse_skill_file(text));
    SkillListHandle skills = load_skills();
    // Equal sizes show that no text was dropped on its way into the registry. This is an ASSERT
    // because the later comparisons mean little on a list of the wrong length.
    ASSERT_EQ(skills->size(), builtin_skill_texts.size());
    std::set<std::string> names;
    // insert gives false in second when the name is already in the set, so a duplicate fails here
    // and is printed. Names must be unique because find_skill looks skills up by name.
    for (const Skill& s : *skills) EXPECT_TRUE(names.insert(s.name).second) << s.name;
    Strings expected;
    for (const Expected& e : kExpected) expected.push_back(e.name);
    EXPECT_EQ(eleven_in_order(*skills), expected);
    // The registry keeps one list for the whole process.
    EXPECT_EQ(load_skills().get(), skills.get());
}

TEST_F(BuiltinSkills, FrontMatterValues) {
    // The index is needed, not just the row, because the same i picks the matching entry of
    // kPresentation.
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        const Expected& e = kExpected[i];
        SCOPED_TRACE(e.name);
        auto found = find_skill(e.name);
        // An ASSERT, since the next line dereferences the result. A missing skill therefore ends
        // the whole test, and the rows after it are not checked.
        ASSERT_TRUE(found);
        const Skill& s = *found;
        EXPECT_EQ(s.title, e.title);
        EXPECT_EQ(s.needs_text, e.needs_text);
        EXPECT_EQ(s.new_text, e.new_text);
        EXPECT_EQ(s.show_diff, e.show_diff);
        EXPECT_EQ(s.check_dates, e.check_dates);
        EXPECT_EQ(s.detect_register, e.detect_register);
        EXPECT_EQ(s.user_language, e.user_language);
        EXPECT_EQ(s.prefer_remote, e.prefer_remote);
        // Two optionals are equal when both are empty or both hold the same value, so this covers
        // presence and number at once.
        EXPECT_EQ(s.local_score, e.local_score);
        EXPECT_EQ(s.local_max_words, e.local_max_words);
        EXPECT_EQ(s.local_thinking, e.local_thinking);
        EXPECT_EQ(s.local_prompt.has_value(), e.has_local_prompt);
        // Tests presence, not value: a temperature of 0 would fail as well. None of the eleven may
        // set either temperature.
        EXPECT_FALSE(s.temperature);
        EXPECT_FALSE(s.local_temperature);
        EXPECT_EQ(s.description, kPresentation[i].description);
        EXPECT_EQ(s.rules, kPresentation[i].rules);
    }
}

TEST_F(BuiltinSkills, ChoicesAndQuestions) {
    SkillListHandle skills = load_skills();
    for (const Skill& s : *skills) {
        SCOPED_TRACE(s.name);
        if (!std::ranges::any_of(kExpected, [&](const Expected& e) { return e.name == s.name; }))
            continue;  // a skill of its own asks what it needs
        if (s.name == "reformuler") {
            EXPECT_EQ(s.choices,
                      (Strings{"Plus clair", "Plus court", "Plus professionnel", "Plus amical"}));
        } else if (s.name == "traduire") {
            // Eight labels are expected, "Français" included, although the UI language is French:
            // load_skills hands out the unfiltered list, and filter_skill_choices removes the
            // user's own language later.
            EXPECT_EQ(s.choices, (Strings{"Anglais", "Espagnol", "Allemand", "Italien", "Portugais",
                                          "Néerlandais", "Polonais", "Français"}));
            EXPECT_EQ(s.choices_shown, 3u);
            EXPECT_TRUE(s.remember_choice);
        } else if (s.name == "rediger") {
            EXPECT_EQ(s.choices, (Strings{"Un client", "Un collègue", "Un ami"}));
            EXPECT_EQ(s.ask, "À qui, et sur quel ton ? (facultatif)");
        } else if (s.name == "repondre") {
            EXPECT_EQ(s.choices, (Strings{"Réponse simple", "Accepter", "Décliner",
                                          "Demander une précision", "Relancer"}));
            EXPECT_EQ(s.ask, "Ce que tu veux dire ? (facultatif)");
        } else {
            // A skill among the eleven that gains choices needs a branch of its own above,
            // otherwise it fails here.
            EXPECT_TRUE(s.choices.empty());
        }
        // Kept outside the chain so that the skills with choices but no limit on how many are
        // shown, such as rediger, are checked too.
        if (s.name != "traduire") {
            EXPECT_FALSE(s.choices_shown);
            EXPECT_FALSE(s.remember_choice);
        }
        // The question must be absent, not merely empty: ask is an optional and an empty string
        // would count as present.
        if (s.name != "rediger" && s.name != "repondre") EXPECT_FALSE(s.ask);
    }
}

// The prompt assembly and the page rely on these markers and closing rules.
TEST_F(BuiltinSkills, BodiesHoldTheMarkersAndEndWithTheClosingRule) {
    // Only the start of the closing line is fixed, so each skill may finish the sentence in its
    // own way. The parser leaves a bullet with this start out of the rules it derives from a body.
    const std::string_view closing = "- Réponds uniquement";
    SkillListHandle skills = load_skills();
    for (const Skill& s : *skills) {
        SCOPED_TRACE(s.name);
        std::vector<const std::string*> bodies = {&s.prompt};
        // The local variant must meet the same conditions as the main prompt. The pointers aim
        // into the list that skills holds, so nothing is copied.
        if (s.local_prompt) bodies.push_back(&*s.local_prompt);
        for (const std::string* body : bodies) {
            EXPECT_NE(body->find("<texte>"), std::string::npos);
            EXPECT_NE(body->find("</texte>"), std::string::npos);
            std::string_view last_line = *body;
            // Cuts after the last line feed: for "a\nb", rfind gives 1 and the cut starts at 2,
            // leaving "b". Without a line feed rfind gives npos, npos + 1 wraps to 0, and the
            // whole body is taken. The parser trims the prompt, so a final line feed in the file
            // does not leave an empty last line.
            last_line = last_line.substr(last_line.rfind('\n') + 1);
            EXPECT_TRUE(last_line.starts_with(closing)) << last_line;
            // Applies to skills outside the eleven too. Those that take no text, comparer and
            // synthese among the eleven, are exempt.
            if (s.needs_text)
                EXPECT_NE(body->find("« Consigne (prioritaire) : »"), std::string::npos);
        }
    }
}

TEST_F(BuiltinSkills, BodiesNameTheHeaderLinesTheyRelyOn) {
    struct Case {
        std::string skill;
        Strings headers;
    };
    // A skill may have several rows, as mettre-au-propre does, because each row is looked up on
    // its own. Renaming one of these lines in a prompt means changing it here.
    const Case cases[] = {
        {"reformuler", {"« Choix : »", "« Application : »", "« Registre : »"}},
        {"traduire", {"« Langue cible : »"}},
        {"mettre-au-propre", {"« Langue du texte : »", "« Écris ta réponse en … »"}},
        {"rediger",
         {"« Choix : »", "« Application : »", "« Registre : tutoiement »",
          "« Registre : vouvoiement »", "« Langue du texte : à reconnaître »",
          "« Bonjour [prénom], »", "« Bonjour Madame [nom], »", "« Bonjour Monsieur [nom], »",
          "« Bonjour à tous, »", "« Bonjour, »", "« [Votre prénom] »", "« [Votre nom] »",
          "« [à compléter] »"}},
        {"repondre",
         {"« Choix : »", "« Application : »", "« Registre : »", "« [à compléter] »",
          "« [document à joindre] »", "« ci-joint »", "« Réponse simple »", "« Accepter »",
          "« Décliner »", "« Demander une précision »", "« Relancer »"}},
        {"extraire", {"« [illisible] »", "« Aucun texte »"}},
        {"mettre-au-propre",
         {"« Décisions »", "« Actions »", "« Points en suspens »", "« Aucun »"}},
        {"comparer", {"Fichier « nom » :", "« — »"}},
        {"synthese", {"Fichier « nom » :"}},
    };
    for (const Case& c : cases) {
        auto skill = find_skill(c.skill);
        ASSERT_TRUE(skill) << c.skill;
        // The search is byte for byte, guillemets and accents included, and covers only the main
        // prompt, not the local variant.
        for (const std::string& h : c.headers)
            EXPECT_NE(skill->prompt.find(h), std::string::npos) << c.skill << ": " << h;
    }
}

// What telemetry, placement, the machine report, prompt assembly and file reading ask of each
// built-in skill, in registry order.
TEST_F(BuiltinSkills, EachSkillCarriesWhatItsReadersAsk) {
    using enum OutputSize;
    struct Own {
        const char* mission;
        OutputSize size;
        bool report;
        Strings profile;
        bool contact_check, whole_text, copy_text;
    };
    // The full profile. Profiles are compared as vectors, so the order of the words counts as well
    // as their presence.
    const Strings all = {"writer", "job", "signature", "sheet", "vocabulary"};
    // Rows carry no name and follow kExpected. The third row is thus traduire, the one with the
    // Translation size, and it also wants the whole text; the ninth is extraire, the only row with
    // copy_text.
    const Own own[] = {
        {"ecrire", Rewrite, true, {"vocabulary"}, false, false, false},
        {"ecrire", Rewrite, true, {"job", "vocabulary"}, false, false, false},
        {"ecrire", Translation, true, {"vocabulary"}, false, true, false},
        {"ecrire", Rewrite, true, {"job", "vocabulary"}, true, false, false},
        {"ecrire", Rewrite, true, all, true, false, false},
        {"repondre", Rewrite, true, all, false, false, false},
        {"lire", Digest, true, {"vocabulary"}, false, false, false},
        {"lire", Digest, true, {"job", "sheet"}, false, false, false},
        {"lire", Digest, false, {}, false, true, true},
        {"lire", Digest, true, {}, false, false, false},
        {"lire", Digest, false, {}, false, false, false},
    };
    // Stops the build when a skill is added to one table and not the other. It compares lengths
    // only, so two swapped rows are left to the checks below.
    static_assert(std::size(own) == std::size(kExpected));
    for (std::size_t i = 0; i < std::size(own); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        auto found = find_skill(kExpected[i].name);
        ASSERT_TRUE(found);
        const Skill& s = *found;
        // The label is optional in a definition, so this fails both when it is absent and when it
        // differs from the name.
        EXPECT_EQ(s.telemetry_label, s.name);
        EXPECT_EQ(s.mission, own[i].mission);
        EXPECT_EQ(s.output_size, own[i].size);
        EXPECT_EQ(s.machine_report, own[i].report);
        EXPECT_EQ(s.profile, own[i].profile);
        EXPECT_EQ(s.contact_check, own[i].contact_check);
        EXPECT_EQ(s.whole_text, own[i].whole_text);
        EXPECT_EQ(s.copy_text, own[i].copy_text);
    }
}

TEST_F(BuiltinSkills, Lookup) {
    EXPECT_TRUE(find_skill("corriger"));
    // Lookup is an exact match: case counts, spaces are not trimmed, and an empty name finds
    // nothing.
    EXPECT_FALSE(find_skill("Corriger"));
    EXPECT_FALSE(find_skill(" corriger"));
    EXPECT_FALSE(find_skill(""));
    // In the list itself, not a copy.
    SkillListHandle skills = load_skills();
    // Unlike the form that takes only a name, this one takes the list and gives a pointer, null
    // when nothing matches.
    const Skill* found = find_skill(*skills, "synthese");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "synthese");
    // The address must lie between the first element and the end of the list, which a pointer to a
    // copy would not. Such a pointer is usable only while the list is alive, hence the handle kept
    // in skills.
    EXPECT_TRUE(found >= skills->data() && found < skills->data() + skills->size());
}

TEST_F(BuiltinSkills, TranslationChoicesLoseTheUiLanguage) {
    struct Case {
        std::string ui;
        Strings choices;
    };
    // Each row is the full list of eight labels minus the one naming the UI language, with the
    // order of the rest kept. With "pl", "Polonais" goes and "Français" stays.
    const Case cases[] = {
        {"fr",
         {"Anglais", "Espagnol", "Allemand", "Italien", "Portugais", "Néerlandais", "Polonais"}},
        {"en",
         {"Espagnol", "Allemand", "Italien", "Portugais", "Néerlandais", "Polonais", "Français"}},
        {"pl",
         {"Anglais", "Espagnol", "Allemand", "Italien", "Portugais", "Néerlandais", "Français"}},
        {"nl", {"Anglais", "Espagnol", "Allemand", "Italien", "Portugais", "Polonais", "Français"}},
    };
    for (const Case& c : cases) {
        // The setter reports whether it accepted the language. Without the ASSERT a refused code
        // would leave the previous language active and make the next comparison misleading.
        ASSERT_TRUE(i18n::set_ui_language(c.ui));
        // The skill is looked up afresh for each language, so a label removed in one round is back
        // in the next.
        EXPECT_EQ(filter_skill_choices(*find_skill("traduire")).choices, c.choices) << c.ui;
        // Other skills are copied unchanged.
        EXPECT_EQ(filter_skill_choices(*find_skill("reformuler")), *find_skill("reformuler"));
    }
    // A language whose name matches no label removes nothing.
    Skill odd = *find_skill("traduire");
    odd.choices = {"Klingon", "Anglais"};
    // The loop ended on "nl". In French the label to remove would be "Français", which this list
    // lacks, so both entries must survive.
    i18n::set_ui_language("fr");
    EXPECT_EQ(filter_skill_choices(odd).choices, (Strings{"Klingon", "Anglais"}));
}

TEST_F(BuiltinSkills, ListSkillsView) {
    nlohmann::ordered_json view = list_skills();
    ASSERT_TRUE(view.is_array());
    SkillListHandle skills = load_skills();
    ASSERT_EQ(view.size(), skills->size());
    // ordered_json iterates in insertion order, so comparing the keys as a vector fixes their
    // order in the output as well as their names.
    const Strings keys = {"id",       "title",   "description", "needsText",      "ask",
                          "showDiff", "newText", "choices",     "rememberChoice", "choicesShown",
                          "rules"};
    std::map<std::string, nlohmann::ordered_json> by_id;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const auto& item = view[i];
        // The view follows the registry order, one entry per skill, which is why the same index
        // serves both.
        EXPECT_EQ(item["id"], (*skills)[i].name);
        Strings got;
        for (auto it = item.begin(); it != item.end(); ++it) got.push_back(it.key());
        EXPECT_EQ(got, keys);
        by_id[item["id"]] = item;
    }
    // An absent optional is written as null and its key is kept. The key check above is what
    // proves the key exists, since operator[] on a non-const JSON object would itself add a null
    // for a missing one.
    EXPECT_TRUE(by_id["corriger"]["ask"].is_null());
    EXPECT_TRUE(by_id["corriger"]["choicesShown"].is_null());
    // Filtering takes a label away but leaves this number as the definition gives it.
    EXPECT_EQ(by_id["traduire"]["choicesShown"], 3);
    EXPECT_EQ(by_id["traduire"]["choices"].size(), 7u);  // filtered: "Français" left out in French
    EXPECT_EQ(by_id["rediger"]["ask"], "À qui, et sur quel ton ? (facultatif)");
    EXPECT_EQ(by_id["comparer"]["needsText"], false);
    EXPECT_EQ(by_id["corriger"]["showDiff"], true);
    EXPECT_EQ(by_id["corriger"]["newText"], false);
    EXPECT_EQ(by_id["traduire"]["rememberChoice"], true);
    EXPECT_EQ(by_id["resumer"]["rules"][0], "Les points clés en 3 à 5 puces");
}

TEST_F(BuiltinSkills, ConcurrentFirstUseGivesOneList) {
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized afterwards, so each thread writes its own
    // element and no lock is needed.
    std::vector<std::size_t> sizes(8);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&, i] { sizes[i] = load_skills()->size(); });
    // Joining comes before the sizes are read; it makes the threads' writes visible here and ends
    // their use of the captured references.
    for (auto& t : threads) t.join();
    for (std::size_t n : sizes) EXPECT_EQ(n, builtin_skill_texts.size());
}

}  // namespace
}  // namespace lumova::skills
