/*
 * Checks which single suggestion, if any, is offered for a typed text, a dictated text or a set of
 * captured files. suggest_action classifies a text; tab_suggestion stands in front of it, fetches
 * the owner's names and the captured files through callbacks, and holds back a chip on the user's
 * own text. For files, the outcome depends on their content, their number and the kind that
 * document_kind_of finds for them. Labels follow the global interface language, which the fixture
 * resets to French around each test.
 */
#include "actions/suggestion.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "settings/settings.hpp"

namespace lumova::actions {
namespace {

using documents::Audio;
using documents::CapturedFile;
using documents::Document;
using documents::FileContent;
using documents::Image;
using documents::ReadFailure;
using documents::Scan;

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Fourteen plain French words that trigger nothing on their own.
const std::string kFiller =
    "le projet avance bien et la livraison reste prévue pour la fin du mois ";

// Repeats a fourteen-word sentence and cuts it at exactly n words, because the tests sit right on
// word limits: 250 is seventeen full rounds (238) plus twelve words. Each word is followed by a
// space, the last one included.
std::string words(std::size_t n) {
    std::string out;
    std::size_t count = 0;
    while (count < n) {
        for (std::string_view w : {"le", "projet", "avance", "bien", "et", "la", "livraison",
                                   "reste", "prévue", "pour", "la", "fin", "du", "mois"}) {
            if (count == n) break;
            out += std::string(w) + " ";
            ++count;
        }
    }
    return out;
}

// Turns a missing suggestion into nullopt, so one comparison covers both a wrong id and an
// unexpected or absent chip.
std::optional<std::string> id_of(const std::optional<Suggestion>& s) {
    if (!s) return std::nullopt;
    return s->id;
}

// std::get throws if the action is of another type, which fails the test. The reference points
// into the suggestion, so with a temporary it may only be used within the same expression.
const SkillAction& skill_of(const Suggestion& s) { return std::get<SkillAction>(s.action); }

// The interface language outlives a test, so it is set to French before and after; tests that
// switch it need not restore it at their end.
class Suggestions : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_ui_language("fr"); }
    void TearDown() override { i18n::set_ui_language("fr"); }
};

TEST_F(Suggestions, FixedInstructions) {
    // Sizes are in bytes, where an accented letter takes two in UTF-8. They catch small edits to
    // instructions whose wording is meant to stay fixed.
    EXPECT_EQ(list_instruction.size(), 246u);
    EXPECT_EQ(contract_instruction.size(), 225u);
    EXPECT_EQ(several_documents_instruction.size(), 192u);
    EXPECT_EQ(minutes_instruction.size(), 337u);
    // These searches pin down the typography: a single ellipsis character instead of three dots,
    // and plain spaces inside the French quotation marks.
    EXPECT_NE(list_instruction.find("deux\u2026"), std::string_view::npos);
    EXPECT_NE(minutes_instruction.find("\u00ab Aucun \u00bb"), std::string_view::npos);
    EXPECT_NE(comparison_instruction_template.find("\u00ab \u2014 \u00bb"), std::string_view::npos);
}

TEST_F(Suggestions, Json) {
    Suggestion s = explain_error_suggestion();
    // Comparing the dumped text also fixes the key order, and shows that a missing instruction or
    // title is written as null rather than left out.
    EXPECT_EQ(to_json(s).dump(),
              R"({"id":"erreur","short":"Expliquer l'erreur","label":"Expliquer cette erreur )"
              R"(simplement, et quoi essayer","action":{"type":"skill","skill":"expliquer",)"
              R"("consigne":null},"title":null})");
    s.title = "Titre";
    s.action = SkillAction{"resumer", "Fais court"};
    EXPECT_EQ(to_json(s)["title"], "Titre");
    EXPECT_EQ(to_json(s)["action"].dump(),
              R"({"type":"skill","skill":"resumer","consigne":"Fais court"})");
    // Agenda and reminder actions carry nothing beyond their type.
    EXPECT_EQ(to_json(SuggestionAction{AgendaAction{}}).dump(), R"({"type":"agenda"})");
    EXPECT_EQ(to_json(SuggestionAction{ReminderAction{}}).dump(), R"({"type":"reminder"})");
}

TEST_F(Suggestions, ClassifierTable) {
    const std::string english =
        "Could you please send me the final version of the report before Friday? Thanks a lot.";
    const std::string contract =
        "Le présent contrat est conclu entre les parties pour une durée d'un an. Le préavis de "
        "résiliation est de trois mois. La reconduction est tacite.";
    // Uses the contract vocabulary inside a question. The terms alone must not make it a contract,
    // whereas the row with an "Article 1" heading stays one despite its question mark.
    const std::string question_about_contract =
        "Quel est le préavis de résiliation prévu entre les parties dans ce contrat ?";
    const std::string reply =
        "Bonjour Marc,\nPourriez-vous m'envoyer le devis signé avant vendredi ?\nMerci";
    struct Case {
        const char* why;
        std::string text;
        bool dictated;
        // True when the text is the user's own, which rules out the reply and summary chips in the
        // rows below.
        bool own;
        std::optional<std::string> id;
    };
    // Neighbouring rows change one condition at a time. A summary needs 250 words, or 350 after a
    // greeting: "Bonjour" plus words(348) makes 349 and gives nothing. In a dictated list, four
    // one-word items are too few, but five are enough, and so are four items of two words. Where
    // several chips could apply, the translation comes before the contract and the reply.
    const Case cases[] = {
        {"spreadsheet marker typed", "#N/A", false, false, "erreur"},
        {"spreadsheet marker dictated", "#N/A", true, false, std::nullopt},
        {"short word", "Merci", false, false, std::nullopt},
        {"console error", "Error: connection refused by the remote server", false, false, "erreur"},
        {"English text", english, false, false, "traduire"},
        {"French contract", contract, false, false, "contrat"},
        {"translation wins over contract",
         "This agreement is made between the parties. The termination notice period shall be "
         "three months.",
         false, false, "traduire"},
        {"translation wins over reply",
         "Dear Marc,\nCould you send me the signed quote before Friday?\nThanks", false, false,
         "traduire"},
        {"contract opening with a greeting", "Bonjour,\n" + contract, false, false, std::nullopt},
        {"question on contract terms", question_about_contract, false, false, std::nullopt},
        {"contract articles make a question a contract",
         "Article 1 - Objet\nLe préavis de résiliation est-il d'un mois ?", false, false,
         "contrat"},
        {"reply with greeting", reply, false, false, "repondre"},
        {"own reply", reply, false, true, std::nullopt},
        {"mention", "@Paul tu peux regarder le ticket avant midi ?", false, false, "repondre"},
        {"addressed question", "Tu peux m'envoyer le fichier ce soir ?", false, false, "repondre"},
        {"question not addressed", "Le train part à quelle heure demain matin ?", false, false,
         std::nullopt},
        {"addressed question after three lines",
         "Le dossier est prêt.\nLe devis aussi.\nLa facture suit.\nTu peux m'envoyer le fichier "
         "ce soir ?",
         false, false, std::nullopt},
        {"contract terms counted once whatever their case",
         "Les parties, LES PARTIES et les Parties relisent le préavis.", false, false,
         std::nullopt},
        {"request without question", "Bonjour,\nMerci de m'envoyer le devis signé.", false, false,
         "repondre"},
        {"automated mail", "Bonjour,\nCeci est un message automatique, pouvez-vous confirmer ?",
         false, false, std::nullopt},
        {"249 words", words(249), false, false, std::nullopt},
        {"250 words", words(250), false, false, "resumer"},
        {"250 words own", words(250), false, true, std::nullopt},
        {"greeting and 349 words", "Bonjour\n" + words(348), false, false, std::nullopt},
        {"greeting and 350 words", "Bonjour\n" + words(349), false, false, "resumer"},
        {"relay", "dis à Paul que je serai en retard demain matin", true, false, "rediger"},
        {"relay with a colon", "écris à Marie : la réunion est annulée", true, false, "rediger"},
        {"let me know", "let me know if you can come to the meeting tomorrow", true, false,
         std::nullopt},
        {"sequence words",
         "d'abord acheter du pain ensuite passer à la poste enfin appeler le garage", true, false,
         "mettre-au-propre"},
        {"two sequence words and three longer items",
         "d'abord le pain blanc, ensuite le lait frais, et des oeufs bio", true, false,
         "mettre-au-propre"},
        {"two sequence words and two longer items", "d'abord le pain blanc, ensuite le lait frais",
         true, false, std::nullopt},
        {"sequence words despite a question mark",
         "d'abord le pain ensuite le lait enfin le beurre ?", true, false, "mettre-au-propre"},
        {"four one-word items", "pain, lait, oeufs, beurre", true, false, std::nullopt},
        {"five one-word items", "pain, lait, oeufs, beurre, farine", true, false,
         "mettre-au-propre"},
        {"four two-word items", "pain blanc, lait frais, oeufs bio, beurre doux", true, false,
         "mettre-au-propre"},
        {"items with a question mark", "pain, lait, oeufs, beurre, farine ?", true, false,
         std::nullopt},
        {"items with an inner full stop", "pain, lait. oeufs, beurre, farine", true, false,
         std::nullopt},
        {"items with a final full stop", "pain, lait, oeufs, beurre, farine.", true, false,
         "mettre-au-propre"},
        {"items that are sentences", "je pars, tu restes, il vient, nous mangeons, vous dormez",
         true, false, std::nullopt},
        {"numbered items", "un, le pain deux, le lait trois, le beurre", true, false,
         "mettre-au-propre"},
        {"dictated English text", english, true, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(id_of(suggest_action(c.text, c.dictated, c.own)), c.id) << c.why;
}

// The chip translates into the interface's language, and only a text written in another one.
TEST_F(Suggestions, TranslationChipByInterfaceAndTextLanguage) {
    const std::string english =
        "Could you please send me the final version of the report before Friday? Thanks.";
    const std::string french =
        "Nous avons bien reçu votre commande et elle partira de notre entrepôt dès demain matin.";
    const std::string german =
        "Wir haben Ihre Bestellung erhalten und sie wird morgen früh aus unserem Lager verschickt.";
    struct Case {
        const char* ui;
        // A reference to one of the three strings above, which must therefore be declared before
        // the table and outlive it.
        const std::string& text;
        // Empty when the text is already in the interface's language and no translation may be
        // offered.
        std::optional<std::string> short_text;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"fr", english, "Traduire en français", "Traduire en français (texte en anglais)"},
        {"fr", german, "Traduire en français", "Traduire en français (texte en allemand)"},
        {"fr", french, std::nullopt, std::nullopt},
        {"en", french, "Translate into English", "Translate into English (text in French)"},
        {"en", german, "Translate into English", "Translate into English (text in German)"},
        {"en", english, std::nullopt, std::nullopt},
        {"de", french, "Auf Deutsch übersetzen", "Auf Deutsch übersetzen (Text auf Französisch)"},
        {"de", english, "Auf Deutsch übersetzen", "Auf Deutsch übersetzen (Text auf Englisch)"},
        {"de", german, std::nullopt, std::nullopt},
        {"pl", french, "Wersja po polsku", "Wersja po polsku (tekst po francusku)"},
    };
    for (const Case& c : cases) {
        // Adds the language and the text to any failure in this round, since the rows have no name
        // of their own.
        SCOPED_TRACE(std::string(c.ui) + ": " + c.text);
        i18n::set_ui_language(c.ui);
        auto s = suggest_action(c.text, false, false);
        if (!c.short_text) {
            // Another chip would be acceptable here; only the translation is excluded.
            EXPECT_NE(id_of(s), "traduire");
            continue;
        }
        // Stops the test on a missing chip, before the lines below dereference it.
        ASSERT_EQ(id_of(s), "traduire");
        EXPECT_EQ(s->short_text, *c.short_text);
        EXPECT_EQ(s->label, *c.label);
        EXPECT_EQ(skill_of(*s), (SkillAction{"traduire", std::nullopt}));
    }
}

TEST_F(Suggestions, Details) {
    auto translate = suggest_action(
        "Could you please send me the final version of the report before Friday? Thanks.", false,
        false);
    ASSERT_TRUE(translate);
    EXPECT_EQ(translate->short_text, "Traduire en français");
    EXPECT_EQ(translate->label, "Traduire en français (texte en anglais)");
    EXPECT_EQ(skill_of(*translate), (SkillAction{"traduire", std::nullopt}));
    EXPECT_FALSE(translate->title);
    i18n::set_ui_language("en");
    EXPECT_NE(id_of(suggest_action(
                  "Could you please send me the final version of the report before Friday? Thanks.",
                  false, false)),
              "traduire");
    // The fixture restores French only once the whole test has ended, and the labels checked
    // further down are French.
    i18n::set_ui_language("fr");

    // "erreur" wins over "traduire".
    EXPECT_EQ(id_of(suggest_action("Error: connection refused by the remote server, please retry",
                                   false, false)),
              "erreur");

    // 260 words are past the 250 limit, and the count itself appears in the label.
    auto summary = suggest_action(words(260), false, false);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->label, "Résumer ce texte de 260 mots");
    EXPECT_EQ(skill_of(*summary), (SkillAction{"resumer", std::nullopt}));

    // Two headings with 150 words between them make the text look like several documents. The chip
    // remains a summary; what changes is the instruction sent with it.
    std::string documents =
        "Compte rendu du comité\n" + words(150) + "\nRapport annuel\n" + words(150);
    auto several = suggest_action(documents, false, false);
    ASSERT_TRUE(several);
    EXPECT_EQ(several->id, "resumer");
    EXPECT_EQ(skill_of(*several).consigne, std::string(several_documents_instruction));
    // Headings closer than 80 words count once.
    std::string close = "Compte rendu du comité\n" + words(50) + "\nRapport annuel\n" + words(200);
    // Only 50 words separate the headings, so the second is not counted. The text still has 256
    // words in all, enough for a summary chip, which the dereference relies on.
    EXPECT_EQ(skill_of(*suggest_action(close, false, false)).consigne, std::nullopt);

    auto contract = suggest_action(
        "Le présent contrat est conclu entre les parties. Le préavis de résiliation est de trois "
        "mois.",
        false, false);
    ASSERT_TRUE(contract);
    // This chip runs the general "expliquer" skill, so its own title and instruction are what set
    // it apart from a plain explanation.
    EXPECT_EQ(contract->title, "Points clés");
    EXPECT_EQ(skill_of(*contract), (SkillAction{"expliquer", std::string(contract_instruction)}));

    auto list = suggest_action("pain, lait, oeufs, beurre, farine", true, false);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->short_text, "Mettre au propre");
    EXPECT_EQ(list->label, "Mettre cette liste au propre");
    EXPECT_EQ(skill_of(*list), (SkillAction{"mettre-au-propre", std::string(list_instruction)}));

    auto relay = suggest_action("dis à Paul que je serai en retard", true, false);
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->label, "Rédiger le message à partir de ce qui a été dit");
}

TEST_F(Suggestions, OwnText) {
    struct Case {
        const char* why;
        std::string text;
        std::string name;
        std::string signature;
        bool own;
    };
    const std::string body = "Bonjour Paul,\nVoici le devis demandé.\n";
    // Only the last four lines count, greetings aside. In "five lines up" the name is fifth from
    // the end and is missed; replace "quatre" by "Bonjour", which is skipped, and it becomes
    // fourth and is found. A one-word name must fill its line apart from punctuation, so "Jean."
    // matches but "Merci Jean" does not. A quotation and what follows it are ignored, so a name
    // found only there proves nothing.
    const Case cases[] = {
        {"full name", body + "Cordialement,\nJean Dupont", "Jean Dupont", "", true},
        {"first name", body + "Jean", "Jean Dupont", "", true},
        {"initial and surname", body + "J. Dupont", "Jean Dupont", "", true},
        {"initial space surname", body + "J Dupont", "Jean Dupont", "", true},
        {"initial dot surname", body + "J.Dupont", "Jean Dupont", "", true},
        {"first name and initial", body + "Jean D.", "Jean Dupont", "", true},
        {"decorated", body + "-- Jean --", "Jean Dupont", "", true},
        {"inside a line", body + "Bonne journée, jean dupont !", "Jean Dupont", "", true},
        {"someone else", body + "Paul Martin", "Jean Dupont", "", false},
        {"one-word name", body + "Jean.", "Jean", "", true},
        {"one-word name, longer word", body + "Jeanne", "Jean", "", false},
        {"one-word name inside a line", body + "Merci Jean", "Jean", "", false},
        {"name of two characters", body + "Jo", "Jo", "", false},
        {"signature field", body + "M. Curie", "", "\n Marie Curie \nDirectrice", true},
        {"five lines up", "Jean Dupont\nun\ndeux\ntrois\nquatre", "Jean Dupont", "", false},
        {"greeting lines skipped", "Jean Dupont\nun\ndeux\ntrois\nBonjour", "Jean Dupont", "",
         true},
        {"above the quotation",
         "Merci\nJean Dupont\n\nLe 3 mars 2024 à 10:00, Paul Martin a écrit :\n> Bonjour\nPaul",
         "Jean Dupont", "", true},
        {"only below the quotation",
         "Salut Jean,\nTu peux regarder ?\nPaul\n\nLe lundi 3 mars, Jean Dupont a écrit :\n> "
         "texte\nJean Dupont",
         "Jean Dupont", "", false},
        {"empty profile", body + "Jean", "", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_own_text(c.text, c.name, c.signature), c.own) << c.why;
}

TEST_F(Suggestions, TabSuggestionForText) {
    const std::string reply =
        "Bonjour Marc,\nPourriez-vous m'envoyer le devis signé avant vendredi ?\nMerci\nPaul";
    SuggestionSources sources;
    // The message greets Marc and is signed Paul. With Marc as owner it comes from someone else,
    // so a reply is offered; the same text with Paul as owner, below, counts as his own.
    sources.owner = [] { return OwnerNames{"Marc Durand", ""}; };
    sources.inputs = [] { return std::optional<CapturedFiles>(); };
    EXPECT_EQ(id_of(tab_suggestion({reply, false, false, false}, sources)), "repondre");
    EXPECT_EQ(tab_suggestion({reply, false, false, true}, sources), std::nullopt);  // editable
    EXPECT_EQ(tab_suggestion({std::nullopt, false, false, false}, sources), std::nullopt);
    sources.owner = [] { return OwnerNames{"Paul Lefèvre", ""}; };
    EXPECT_EQ(tab_suggestion({reply, false, false, false}, sources), std::nullopt);  // own
    // Without a profile source the text is never the user's own.
    sources.owner = nullptr;
    EXPECT_EQ(id_of(tab_suggestion({reply, false, false, false}, sources)), "repondre");
}

// The settings' profile decides the own-text test when no profile source is given.
TEST_F(Suggestions, TabSuggestionReadsTheSettings) {
    // A random folder name keeps runs at the same time from sharing a settings file.
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("lumova-tab-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    // This has to come before the first tab_suggestion call, so that the first lookup finds no
    // saved profile.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const std::string reply =
        "Bonjour Marc,\nPourriez-vous m'envoyer le devis signé avant vendredi ?\nMerci\nPaul";
    auto no_inputs = [] { return std::optional<CapturedFiles>(); };
    // No profile has been saved yet, so there is no name to compare with the signature and the
    // reply chip appears.
    EXPECT_EQ(id_of(tab_suggestion({reply, false, false, false}, no_inputs)), "repondre");
    settings::Settings s = settings::default_settings();
    s.profile.name = "Paul Lefèvre";
    // Saving the name is the only change between the two identical tab_suggestion calls, so it
    // must take effect on the very next one.
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_EQ(owner_names_from_settings().name, "Paul Lefèvre");
    EXPECT_EQ(tab_suggestion({reply, false, false, false}, no_inputs), std::nullopt);
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(dir, ec);
}

CapturedFile file(std::string name, FileContent content) {
    return CapturedFile{std::move(name), "/tmp/" + name, std::move(content)};
}
// A file that could not be read: it keeps its name but holds a failure in place of content.
CapturedFile failed(std::string name) {
    return CapturedFile{std::move(name), "", ReadFailure{"Illisible", "Fichier abîmé"}};
}

// Runs tab_suggestion on files alone. The third value of the request selects the file route, and
// the text passed with it has no influence. The callback holds its own copy of the list and
// returns a fresh one at each call.
std::optional<Suggestion> for_files(CapturedFiles files) {
    SuggestionSources sources;
    sources.inputs = [files] { return std::optional<CapturedFiles>(files); };
    return tab_suggestion({"ignored text", false, true, false}, sources);
}

TEST_F(Suggestions, TabSuggestionForFiles) {
    const std::string contract =
        "Le présent contrat est conclu entre les parties. Le préavis de résiliation est de trois "
        "mois.";
    // A recording gets the minutes chip even though it has no transcript yet.
    auto recording = for_files({file("reunion.m4a", Audio{std::nullopt, 600})});
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->id, "compte-rendu");
    EXPECT_EQ(recording->title, "Compte rendu");
    EXPECT_EQ(skill_of(*recording),
              (SkillAction{"mettre-au-propre", std::string(minutes_instruction)}));

    EXPECT_FALSE(for_files({file("photo.jpg", Image{{1, 2, 3}})}));
    EXPECT_FALSE(for_files({file("long.pdf", Document{words(300)})}));  // "resumer" is dropped
    EXPECT_EQ(id_of(for_files({file("c.pdf", Document{contract})})), "contrat");
    // A scan is judged by its recognised text: without any there is no chip, and with the contract
    // text it behaves like an ordinary document.
    EXPECT_FALSE(for_files({file("scan.pdf", Scan{{{1}}, std::nullopt})}));
    EXPECT_EQ(id_of(for_files({file("scan.pdf", Scan{{{1}}, contract})})), "contrat");
    EXPECT_FALSE(for_files({failed("a.pdf")}));
    EXPECT_FALSE(for_files({}));
    SuggestionSources nothing;
    nothing.inputs = [] { return std::optional<CapturedFiles>(); };
    EXPECT_FALSE(tab_suggestion({std::nullopt, false, true, false}, nothing));

    // The three names show that the keyword must start a word but need not end it:
    // "devisplomberie" counts. Their contents say nothing, so the names alone decide.
    auto quotes =
        for_files({file("Devis-Martin.pdf", Document{"x"}), file("devis_dupont.pdf", Document{"y"}),
                   file("2024 devisplomberie.docx", Document{"z"})});
    ASSERT_TRUE(quotes);
    EXPECT_EQ(quotes->id, "comparer");
    EXPECT_EQ(quotes->short_text, "Comparer les 3 devis");
    EXPECT_EQ(quotes->label,
              "Comparer les 3 devis en tableau : total TTC, délai, garantie, acompte, conditions");
    EXPECT_EQ(quotes->title, "Comparer");
    EXPECT_EQ(skill_of(*quotes).skill, "comparer");
    // The instruction repeats the number of files and the same criteria as the label, so both must
    // come from the same kind and count.
    EXPECT_EQ(skill_of(*quotes).consigne,
              "Compare ces 3 devis dans un tableau Markdown : une ligne par fichier, nommé court "
              "(une lettre ou quelques mots tirés de son nom), une colonne par critère utile "
              "(total TTC, délai, garantie, acompte, conditions). Mets en gras la ligne la plus "
              "avantageuse. Puis, en une ou deux phrases tirées du tableau, ce qui les distingue "
              "et ce qui justifie ce choix. N'invente aucune valeur : écris « — » quand elle "
              "manque.");

    // The unreadable file is left out before counting, although its name says "devis": three files
    // give a comparison of two.
    auto two = for_files({file("devis-a.pdf", Document{"x"}), failed("devis-b.pdf"),
                          file("devis-c.pdf", Document{"y"})});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->short_text, "Comparer les 2 devis");

    CapturedFiles six;
    for (int i = 0; i < 6; ++i)
        six.push_back(file("devis" + std::to_string(i) + ".pdf", Document{"x"}));
    // Five files are the most that can be compared; removing one of the six brings the chip back.
    EXPECT_FALSE(for_files(six));
    six.pop_back();
    EXPECT_EQ(id_of(for_files(six)), "comparer");

    // No comparison without one kind shared by the whole set: here the kinds differ, then are
    // absent, then one file is a picture, which has none.
    EXPECT_FALSE(for_files({file("devis.pdf", Document{"x"}), file("facture.pdf", Document{"y"})}));
    EXPECT_FALSE(for_files({file("a.pdf", Document{"rien"}), file("b.pdf", Document{"non plus"})}));
    EXPECT_FALSE(for_files({file("devis.pdf", Document{"x"}), file("photo.jpg", Image{{1}})}));

    // The names hold no keyword, so the kind comes from the contents. Two different phrases lead
    // to the same kind, which is enough to compare the files.
    auto cvs = for_files({file("a.pdf", Document{"Curriculum vitae"}),
                          file("b.pdf", Document{"Expérience professionnelle : 5 ans"})});
    ASSERT_TRUE(cvs);
    EXPECT_EQ(cvs->short_text, "Comparer les 2 CV");
}

// The comparison chip speaks the interface's language to its end; the model's instruction stays
// in French.
TEST_F(Suggestions, ComparisonKindsAndCriteriaAreTranslated) {
    // French is absent because its texts are themselves the lookup keys. A kind added without its
    // translations fails here, instead of leaving French words inside a translated label.
    for (std::string_view code : {"en", "de", "es", "it", "nl", "pt", "pl"}) {
        SCOPED_TRACE(code);
        for (const DocumentKind& kind : document_kinds()) {
            EXPECT_TRUE(i18n::lookup_translation(code, kind.name)) << kind.name;
            EXPECT_TRUE(i18n::lookup_translation(code, kind.criteria)) << kind.criteria;
        }
    }
    i18n::set_ui_language("en");
    auto quotes = for_files({file("devis-a.pdf", Document{"x"}), file("devis-b.pdf", Document{"y"}),
                             file("devis-c.pdf", Document{"z"})});
    ASSERT_TRUE(quotes);
    EXPECT_EQ(quotes->label,
              "Compare the 3 quotes in a table: total incl. VAT, lead time, warranty, deposit, "
              "terms");
    EXPECT_NE(skill_of(*quotes).consigne->find("(total TTC, délai, garantie, acompte, conditions)"),
              std::string::npos);
}

TEST_F(Suggestions, DocumentKinds) {
    const auto& kinds = document_kinds();
    // The order is part of the behaviour: on equal scores the later kind wins, so moving an entry
    // can change the result.
    ASSERT_EQ(kinds.size(), 5u);
    EXPECT_EQ(kinds[0].name, "devis");
    EXPECT_EQ(kinds[2].name, "CV");
    EXPECT_EQ(kinds[4].name, "offres");
    struct Case {
        const char* why;
        CapturedFile file;
        std::optional<std::string_view> kind;
    };
    // The name is tried first, then the content is scored. The CV phrase is worth 2: against one
    // "contrat" it wins 2 to 1, against two it ties at 2 and the later kind, "contrats", is taken,
    // and three "facture" beat it 3 to 2. In the 3000-character row the keyword starts just past
    // the part that is read. A failed file can still be recognised by its name.
    const Case cases[] = {
        {"word start", file("Mon_Devis.pdf", Document{""}), "devis"},
        {"not a word start", file("undevis.pdf", Document{""}), std::nullopt},
        {"accented name", file("Facturé.pdf", Document{""}), "factures"},
        {"keyword with a space needs it", file("proposition_commerciale.pdf", Document{"rien"}),
         std::nullopt},
        {"keyword with a space", file("proposition commerciale.pdf", Document{""}), "offres"},
        {"content gives offres", file("proposition_commerciale.pdf", Document{"Notre offre"}),
         "offres"},
        {"CV counts both spellings, factures scores more",
         file("a.pdf", Document{"expérience professionnelle, facture, facture, facture"}),
         "factures"},
        {"equal scores: the later kind wins",
         file("a.pdf", Document{"expérience professionnelle contrat contrat"}), "contrats"},
        {"CV ahead", file("a.pdf", Document{"expérience professionnelle contrat"}), "CV"},
        {"one mention of the CV phrase scores 2",
         file("a.pdf", Document{"Expérience professionnelle ; facture"}), "CV"},
        {"recording transcript", file("r.m4a", Audio{"Le devis du plombier", 10}), "devis"},
        {"recording without transcript", file("r.m4a", Audio{std::nullopt, 10}), std::nullopt},
        {"picture", file("p.jpg", Image{{1}}), std::nullopt},
        {"only the first 3000 characters", file("a.pdf", Document{repeat("x", 3000) + " devis"}),
         std::nullopt},
        {"failed file", failed("x.pdf"), std::nullopt},
        {"failed file named like a kind", failed("devis.pdf"), "devis"},
    };
    for (const Case& c : cases) {
        // A null pointer means that no kind was found; it becomes nullopt so that it can be
        // compared with the expected name.
        const DocumentKind* kind = document_kind_of(c.file);
        std::optional<std::string_view> got;
        if (kind) got = kind->name;
        EXPECT_EQ(got, c.kind) << c.why;
    }
}

}  // namespace
}  // namespace lumova::actions
