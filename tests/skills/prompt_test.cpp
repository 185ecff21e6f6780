/*
 * Checks the wording and order of the messages that build_skill_prompt makes from a Request,
 * largely by comparing whole strings. A typical test fills a Request through request(), adds
 * writer fields if needed, and reads one message back through user_of() or system_of(), which both
 * go through build(). The local flag picks between two forms of the prompt: the cloud form puts
 * the company sheet and the vocabulary in the system message, the local form puts matching
 * extracts of them in the user message. The interface language is shared state that changes the
 * output, so the Prompt fixture sets it to French around its tests. Further tables call the
 * helpers directly: word collection, the sheet line cursor, closing lines and chat detection.
 */
#include "skills/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "skills/registry.hpp"

namespace lumova::skills {
namespace {

using Strings = std::vector<std::string>;

// Holds no "tu" or "vous" form, so skills that look for a register find none in it. Adding one
// would put a "Registre" line into several expected strings below.
const std::string kFrench =
    "Bonjour, je voulais savoir si la réunion de demain est toujours prévue à dix heures dans la "
    "salle habituelle, avec toute l'équipe.";
const std::string kEnglish =
    "Could you please send me the final version of the report before the meeting tomorrow "
    "morning? We need it for the board.";
const std::string kGerman =
    "Ich möchte mich für die schnelle Lieferung bedanken und habe noch eine Frage zu der "
    "Rechnung, die wir gestern bekommen haben.";
// Starts with a blank line of its own, so the expected system message is plain concatenation:
// skill prompt, profile blocks, then this.
const std::string kSystemEnd =
    "\n\nSi l'utilisateur te demande ensuite de modifier ta réponse, renvoie la nouvelle version "
    "complète, en appliquant sa demande et les règles ci-dessus, sans commentaire.";

// An absent field (nullopt) and an empty string are different inputs, and the error table uses
// both. The writer profile and the history keep their defaults here; tests that need them set them
// on the returned Request.
Request request(std::optional<std::string> skill, std::optional<std::string> text,
                std::optional<std::string> consigne = std::nullopt,
                std::optional<std::string> choice = std::nullopt,
                std::optional<std::string> app = std::nullopt) {
    Request r;
    r.skill = std::move(skill);
    r.text = std::move(text);
    r.consigne = std::move(consigne);
    r.choice = std::move(choice);
    r.app = std::move(app);
    return r;
}

// The spaces around the name and the sheet text are deliberate input: the expected profile blocks
// hold both values trimmed. The signature has two lines, so a block that kept just the first would
// fail.
WriterContext full_writer() {
    WriterContext w;
    w.name = "  Jean Dupont ";
    w.company = "Acme";
    w.job = "comptable";
    w.signature = "Jean Dupont\nAcme — Comptabilité";
    w.sheet_text = "  Acme vend des logiciels de comptabilité.  ";
    w.vocabulary = {"Acme", "TVA"};
    w.register_word = "vouvoiement";
    return w;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
// void. On failure it records the error text and returns an empty vector, so callers must check
// the size before they index.
std::vector<Message> build(const Request& r, bool local = false) {
    auto messages = build_skill_prompt(r, local);
    EXPECT_TRUE(messages) << (messages ? "" : messages.error());
    if (!messages) return {};
    return *messages;
}

// Index 1 is the message made from the request itself; history entries follow from index 2. An
// empty result means that the build failed or gave fewer than two messages.
std::string user_of(const Request& r, bool local = false) {
    auto m = build(r, local);
    return m.size() >= 2 ? m[1].content : std::string();
}

std::string system_of(const Request& r, bool local = false) {
    auto m = build(r, local);
    return m.empty() ? std::string() : m[0].content;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class Prompt : public ::testing::Test {
protected:
    // Several tests switch the interface language and do not switch it back. Setting it both
    // before and after keeps one test from changing the expected strings of the next, even when a
    // fatal assertion ends the body early.
    void SetUp() override { i18n::set_ui_language("fr"); }
    void TearDown() override { i18n::set_ui_language("fr"); }
};

// The expected strings elsewhere rest on these three detections, for instance "Langue du texte :
// allemand" for kGerman. If this test fails, look here first, since many others will fail with it.
TEST_F(Prompt, SampleTextsAreRecognised) {
    EXPECT_EQ(i18n::detect_language(kFrench), i18n::DetectedLanguage::French);
    EXPECT_EQ(i18n::detect_language(kEnglish), i18n::DetectedLanguage::English);
    EXPECT_EQ(i18n::detect_language(kGerman), i18n::DetectedLanguage::German);
}

TEST_F(Prompt, Errors) {
    struct Case {
        Request request;
        std::string error;
    };
    // Skill names are matched with their case: "Corriger" is unknown although "corriger" exists.
    // Without a skill, the consigne is the request, so a blank one is an error even when a text is
    // given. A skill that needs a text refuses whitespace, and the "repondre" row shows that a
    // consigne cannot stand in for the text.
    const Case cases[] = {
        {request("inconnue", kFrench), "Skill inconnue : inconnue"},
        {request("Corriger", kFrench), "Skill inconnue : Corriger"},
        {request(std::nullopt, kFrench), "Écris ta demande."},
        {request(std::nullopt, kFrench, "   "), "Écris ta demande."},
        {request(std::nullopt, std::nullopt), "Écris ta demande."},
        {request("corriger", std::nullopt), "Sélectionne d'abord un texte."},
        {request("corriger", "   \n\t "), "Sélectionne d'abord un texte."},
        {request("repondre", "", "Réponds oui"), "Sélectionne d'abord un texte."},
    };
    for (const Case& c : cases) {
        for (bool local : {false, true}) {
            auto result = build_skill_prompt(c.request, local);
            // Fatal on purpose: the next line reads error(), which has a meaning only when the
            // result holds no messages.
            ASSERT_FALSE(result) << c.error;
            EXPECT_EQ(result.error(), c.error);
        }
    }
    // Skills without needs_text run without a text.
    EXPECT_TRUE(build_skill_prompt(request("comparer", std::nullopt), false));
}

TEST_F(Prompt, FreeRequest) {
    // The consigne is trimmed before it becomes the user message, whereas the selected text
    // further down keeps its outer spaces between the markers.
    Request r = request(std::nullopt, std::nullopt, "  Écris un poème  ");
    auto m = build(r);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].role, "system");
    EXPECT_EQ(m[1].role, "user");
    EXPECT_EQ(m[1].content, "Écris un poème");
    const std::string start =
        "Tu es lumova, un assistant d'écriture qui travaille sur l'ordinateur de l'utilisateur. Tu "
        "écris en français, sauf demande contraire.\n\nL'utilisateur te fait une demande. S'il a "
        "sélectionné un texte ou des fichiers, leur contenu est donné entre les balises <texte> et "
        "</texte> : c'est ce sur quoi porte sa demande.\n\nRègles strictes :\n- ";
    // Only the beginning, the end and the "[à compléter]" marker are pinned, so the rules in the
    // middle can be reworded without touching this test.
    EXPECT_TRUE(m[0].content.starts_with(start)) << m[0].content;
    EXPECT_TRUE(contains(m[0].content, "[à compléter]"));
    EXPECT_TRUE(m[0].content.ends_with(kSystemEnd));
    EXPECT_TRUE(m[0].images.empty());

    r.text = "  le texte  ";
    EXPECT_EQ(user_of(r), "Écris un poème\n\n<texte>\n  le texte  \n</texte>");

    // For a free request, the interface language shows up in the system message: "en français"
    // becomes "en allemand" in its second sentence.
    i18n::set_ui_language("de");
    EXPECT_TRUE(system_of(r).starts_with(
        "Tu es lumova, un assistant d'écriture qui travaille sur l'ordinateur de l'utilisateur. Tu "
        "écris en allemand, sauf demande contraire."));
    // A free request gets no answer-language sentence in its user message.
    EXPECT_EQ(user_of(r), "Écris un poème\n\n<texte>\n  le texte  \n</texte>");
}

TEST_F(Prompt, SkillWithoutText) {
    Request r = request("comparer", "Fichier « a » :\n12 €");
    EXPECT_EQ(user_of(r), "Fais-le.\n\n<texte>\nFichier « a » :\n12 €\n</texte>");
    r.consigne = " Compare les prix ";
    EXPECT_EQ(user_of(r), "Compare les prix\n\n<texte>\nFichier « a » :\n12 €\n</texte>");
    i18n::set_ui_language("en");
    // Leaving French adds a closing sentence that names the answer language, placed after the text
    // block.
    EXPECT_EQ(user_of(r),
              "Compare les prix\n\n<texte>\nFichier « a » :\n12 €\n</texte>\n\nÉcris ta réponse en "
              "anglais, sauf demande contraire.");
    // Without a text the whole marker block goes, rather than leaving an empty pair of tags, and
    // the language sentence follows the consigne directly.
    r.text.reset();
    EXPECT_EQ(user_of(r),
              "Compare les prix\n\nÉcris ta réponse en anglais, sauf demande contraire.");
    auto skill = find_skill("comparer");
    // The interface is still English here, yet the system message is the bare skill prompt plus
    // the common ending: for this skill the language is handled in the user message alone.
    EXPECT_EQ(system_of(r), skill->prompt + kSystemEnd);
}

TEST_F(Prompt, TextGoesBetweenTheMarkersUnchanged) {
    Request r =
        request("corriger", "   Bonjour à tous, voici le compte rendu de la réunion d'hier.");
    // The three leading spaces survive. French text under a French interface brings no language
    // line and no closing sentence, so the marker block is the entire message.
    EXPECT_EQ(user_of(r),
              "<texte>\n   Bonjour à tous, voici le compte rendu de la réunion d'hier.\n</texte>");
    auto skill = find_skill("corriger");
    EXPECT_EQ(system_of(r), skill->prompt + kSystemEnd);
    // The local form swaps in the skill's separate local_prompt, an optional field, and keeps the
    // same ending.
    EXPECT_EQ(system_of(r, true), *skill->local_prompt + kSystemEnd);
}

TEST_F(Prompt, ChoiceLine) {
    struct Case {
        std::optional<std::string> choice;
        std::string line;
    };
    // The choice is trimmed and then compared exactly. "  Plus court  " is accepted, while "plus
    // court" differs in case and falls back to "Plus clair", as do a missing and a blank choice.
    // An unrecognised choice is therefore not an error.
    const Case cases[] = {
        {std::nullopt, "Choix : Plus clair"}, {"plus court", "Choix : Plus clair"},
        {"Plus court", "Choix : Plus court"}, {"  Plus court  ", "Choix : Plus court"},
        {"   ", "Choix : Plus clair"},        {"Plus amical", "Choix : Plus amical"},
    };
    for (const Case& c : cases) {
        Request r = request("reformuler", kFrench, std::nullopt, c.choice);
        EXPECT_EQ(user_of(r), c.line + "\n\n<texte>\n" + kFrench + "\n</texte>")
            << c.choice.value_or("<none>");
    }
    // Skills without choices get no choice line.
    EXPECT_FALSE(contains(user_of(request("corriger", kFrench, std::nullopt, "x")), "Choix"));
}

TEST_F(Prompt, HeaderLinesInOrder) {
    // Fills the four header fields at once to fix their order: consigne, choice, application,
    // register. Outlook also matters for the end of the message, because a mail application keeps
    // the chat sentence from being added after the text block.
    Request r = request("repondre", kFrench, "  Dis oui  ", "Accepter", "Outlook");
    // kFrench shows no register of its own, so the profile's word is the one that reaches the
    // header.
    r.writer.register_word = "tutoiement";
    EXPECT_EQ(user_of(r),
              "Consigne (prioritaire) : Dis oui\nChoix : Accepter\nApplication : Outlook\nRegistre "
              ": tutoiement\n\n<texte>\n" +
                  kFrench + "\n</texte>");
}

TEST_F(Prompt, TranslationTarget) {
    struct Case {
        std::string ui;
        std::string text;
        std::optional<std::string> choice;
        std::string target;
    };
    // Without a choice, a text in another language goes to the interface language, and a text
    // already in it goes elsewhere: French to "anglais", English to "espagnol". Choosing the
    // text's own language leads to the same fallback, so French text with "Français" gives
    // "anglais". Accepted choices appear in lower case in the prompt, as "Polonais" becomes
    // "polonais".
    const Case cases[] = {
        {"fr", kFrench, std::nullopt, "anglais"},  {"fr", kEnglish, std::nullopt, "français"},
        {"fr", kFrench, "Français", "anglais"},    {"fr", kFrench, "Néerlandais", "néerlandais"},
        {"fr", kFrench, "néerlandais", "anglais"},  // not one of the choices: the first one
        {"fr", kGerman, "Espagnol", "français"},   {"en", kEnglish, std::nullopt, "espagnol"},
        {"en", kEnglish, "Anglais", "espagnol"},   {"en", kFrench, std::nullopt, "anglais"},
        {"de", kGerman, "Polonais", "polonais"},
    };
    for (const Case& c : cases) {
        // Fatal because a refused language would leave the previous one active, and the row would
        // then test the wrong combination.
        ASSERT_TRUE(i18n::set_ui_language(c.ui));
        Request r = request("traduire", c.text, std::nullopt, c.choice, std::nullopt);
        // The target stands both before and after the text, and the two must agree. No "Langue du
        // texte" line appears, even for the German rows.
        EXPECT_EQ(user_of(r), "Langue cible : " + c.target + "\n\n<texte>\n" + c.text +
                                  "\n</texte>\n\nTraduis ce texte en " + c.target + ".")
            << c.ui << " " << c.choice.value_or("<none>");
    }
}

TEST_F(Prompt, TextLanguageLineAndTail) {
    // Correction answers in the language of the text, so the three interface languages must give
    // identical messages. German text gets a line before and a sentence after; French text gets
    // neither, whatever the interface.
    for (std::string ui : {"fr", "en", "de"}) {
        i18n::set_ui_language(ui);
        EXPECT_EQ(user_of(request("corriger", kGerman)),
                  "Langue du texte : allemand\n\n<texte>\n" + kGerman +
                      "\n</texte>\n\nÉcris ta réponse en allemand, la langue du texte.")
            << ui;
        EXPECT_EQ(user_of(request("corriger", kFrench)), "<texte>\n" + kFrench + "\n</texte>")
            << ui;
    }
    i18n::set_ui_language("fr");
    // No language recognised.
    const std::string digits = "Привет как дела у тебя сегодня друг мой";
    // Guards the premise of the next check. If the detector learned to recognise this Cyrillic
    // sample, the "à reconnaître" branch would no longer be exercised.
    ASSERT_FALSE(i18n::detect_language(digits));
    EXPECT_EQ(user_of(request("corriger", digits)),
              "Langue du texte : à reconnaître\n\n<texte>\n" + digits +
                  "\n</texte>\n\nÉcris ta réponse dans la langue du texte.");
}

TEST_F(Prompt, UserLanguageTail) {
    // These skills answer in the interface language instead of the text's. Among the combinations
    // tested, the sentence is left out only here, where text and interface are both French;
    // English text under an English interface still gets it, and so does a text whose language is
    // not recognised.
    EXPECT_EQ(user_of(request("resumer", kFrench)), "<texte>\n" + kFrench + "\n</texte>");
    const std::string tail_en =
        "\n\nÉcris ta réponse en anglais, la langue de l'utilisateur, quelle que soit celle du "
        "texte.";
    const std::string tail_fr =
        "\n\nÉcris ta réponse en français, la langue de l'utilisateur, quelle que soit celle du "
        "texte.";
    EXPECT_EQ(user_of(request("resumer", kGerman)), "<texte>\n" + kGerman + "\n</texte>" + tail_fr);
    const std::string digits = "Привет как дела у тебя сегодня друг мой";
    EXPECT_EQ(user_of(request("expliquer", digits)), "<texte>\n" + digits + "\n</texte>" + tail_fr);
    i18n::set_ui_language("en");
    EXPECT_EQ(user_of(request("resumer", kFrench)), "<texte>\n" + kFrench + "\n</texte>" + tail_en);
    EXPECT_EQ(user_of(request("resumer", kEnglish)),
              "<texte>\n" + kEnglish + "\n</texte>" + tail_en);
}

TEST_F(Prompt, MessageKind) {
    const std::string line_whatsapp =
        "\n\nC'est un message WhatsApp : quelques lignes directes, sans « Bonjour [nom] » de "
        "courrier, sans « Cordialement » ni signature.";
    const std::string line_text =
        "\n\nC'est un message de discussion : quelques lignes directes, sans « Bonjour [nom] » de "
        "courrier, sans « Cordialement » ni signature.";
    // Written to pass as a chat message by its form alone: under sixty words, with no greeting
    // line and no closing line. The checks without a usable application name depend on that, hence
    // the fatal assertion that follows.
    const std::string chat =
        "ok pour demain je passe vers dix heures avec les documents que tu m'as demandés la "
        "semaine dernière au bureau";
    ASSERT_TRUE(looks_like_chat_message(chat));

    // The application name is enough to make this a chat message. The decision acts in two places:
    // a sentence is added to the user message, and the signature block disappears from the system
    // message. The two must stay in step, or the model would be told both to sign and not to sign.
    Request whatsapp = request("repondre", kFrench, std::nullopt, std::nullopt, "WhatsApp");
    whatsapp.writer = full_writer();
    std::string user = user_of(whatsapp);
    EXPECT_TRUE(user.ends_with("</texte>" + line_whatsapp)) << user;
    EXPECT_FALSE(contains(system_of(whatsapp), "Signature de l'utilisateur"));

    // The reverse case: the text looks like chat, but a mail application outranks it, so the
    // signature stays and no chat sentence is added.
    Request outlook = request("repondre", chat, std::nullopt, std::nullopt, "Outlook");
    outlook.writer = full_writer();
    EXPECT_FALSE(contains(user_of(outlook), "C'est un message"));
    EXPECT_TRUE(contains(system_of(outlook), "Signature de l'utilisateur"));

    // With no application the text decides, and the sentence uses the general words "message de
    // discussion" in place of a product name.
    Request none = request("repondre", chat);
    none.writer = full_writer();
    EXPECT_TRUE(user_of(none).ends_with(line_text));
    EXPECT_FALSE(contains(system_of(none), "Signature de l'utilisateur"));

    // The text test only serves "repondre"; another chat app gives its own name.
    EXPECT_FALSE(contains(user_of(request("rediger", chat)), "C'est un message"));
    EXPECT_TRUE(contains(user_of(request("rediger", chat, std::nullopt, std::nullopt, "Slack")),
                         "C'est un message Slack :"));
    // The app list is case-sensitive and untrimmed.
    EXPECT_FALSE(contains(user_of(request("rediger", chat, std::nullopt, std::nullopt, "slack")),
                          "C'est un message"));
    // Only the header line trims the name: " Slack " is no chat application.
    const std::string spaced = user_of(request("rediger", chat, std::nullopt, std::nullopt, " Slack "));
    EXPECT_TRUE(contains(spaced, "Application : Slack\n")) << spaced;
    EXPECT_FALSE(contains(spaced, "C'est un message"));
    // Nor is " Outlook " a mail client, so the text decides for "repondre".
    Request spaced_mail = request("repondre", chat, std::nullopt, std::nullopt, " Outlook ");
    spaced_mail.writer = full_writer();
    EXPECT_TRUE(user_of(spaced_mail).ends_with(line_text));
    EXPECT_FALSE(contains(system_of(spaced_mail), "Signature de l'utilisateur"));
    // A blank application counts as none.
    EXPECT_TRUE(user_of(request("repondre", chat, std::nullopt, std::nullopt, "  ")).ends_with(line_text));
    // Not for skills that rewrite the selection, nor for the translation.
    EXPECT_FALSE(contains(user_of(request("reformuler", chat, std::nullopt, std::nullopt, "Slack")),
                          "C'est un message"));
    EXPECT_FALSE(contains(user_of(request("traduire", chat, std::nullopt, std::nullopt, "Slack")),
                          "C'est un message"));
    // The line comes before the language tail.
    std::string german = user_of(request("repondre", kGerman, std::nullopt, std::nullopt, "Teams"));
    EXPECT_TRUE(german.ends_with(
        "\n\nC'est un message Teams : quelques lignes directes, sans « Bonjour [nom] » de "
        "courrier, sans « Cordialement » ni signature.\n\nÉcris ta réponse en allemand, la langue "
        "du texte."))
        << german;
}

TEST_F(Prompt, RegisterLine) {
    struct Case {
        std::string skill;
        std::string text;
        std::optional<std::string> profile;
        std::optional<std::string> line;
    };
    const std::string both =
        "Est-ce que TU peux venir demain ? Merci de VOUS organiser avant midi.";
    const std::string elided = "Salut Paul, t'as pensé à la réunion de demain avec le client ?";
    const std::string neither = "La réunion de demain avec le client est confirmée pour midi.";
    // For "repondre" the text outranks the profile, which serves when the text shows no register;
    // when both forms occur, "vous" wins. For "rediger" the profile gives the line, but a register
    // found in the text suppresses it. "corriger" gets no line at all. The samples also cover
    // upper case, the elided "t'as" with a straight or a curly apostrophe, and "votre".
    const Case cases[] = {
        {"repondre", both, std::nullopt, "Registre : vouvoiement"},
        {"repondre", elided, "vouvoiement", "Registre : tutoiement"},
        {"repondre", neither, "tutoiement", "Registre : tutoiement"},
        {"repondre", neither, std::nullopt, std::nullopt},
        {"rediger", both, "tutoiement", std::nullopt},
        {"rediger", elided, "vouvoiement", std::nullopt},
        {"rediger", neither, "vouvoiement", "Registre : vouvoiement"},
        {"corriger", both, "tutoiement", std::nullopt},
        {"reformuler", "T’as vu l’heure ? On se voit demain au bureau, promis.", std::nullopt,
         "Registre : tutoiement"},
        {"mettre-au-propre", "votre dossier est complet et il sera traité demain matin",
         std::nullopt, "Registre : vouvoiement"},
    };
    for (const Case& c : cases) {
        Request r = request(c.skill, c.text);
        r.writer.register_word = c.profile;
        std::string user = user_of(r);
        if (c.line) {
            // Matching up to the opening marker also pins the position: the register is the last
            // header line, one blank line above the text.
            EXPECT_TRUE(contains(user, *c.line + "\n\n<texte>")) << c.skill << ": " << user;
        } else {
            EXPECT_FALSE(contains(user, "Registre")) << c.skill << ": " << user;
        }
    }
}

TEST_F(Prompt, ProfileBlocks) {
    const std::string who =
        "\n\nL'utilisateur, au nom de qui tu écris : Jean Dupont, de l'entreprise Acme. Ne le "
        "présente pas s'il n'y a pas lieu ; ne l'ajoute pas en signature.";
    const std::string job =
        "\n\nContexte : l'utilisateur est comptable. Écris comme le ferait quelqu'un de son "
        "métier, "
        "avec ses mots, sans inventer de faits.";
    const std::string signature =
        "\n\nSignature de l'utilisateur : termine le message par la formule de politesse, puis "
        "cette signature, telle quelle, à la ligne :\nJean Dupont\nAcme — Comptabilité";
    const std::string sheet =
        "\n\nCe que l'on sait de l'entreprise de l'utilisateur (tiré de son site). Sers-t'en pour "
        "écrire juste (offres, prix, délais, conditions) ; si une information manque, écris [à "
        "compléter] plutôt que de l'inventer :\n<entreprise>\nAcme vend des logiciels de "
        "comptabilité.\n</entreprise>";
    const std::string vocabulary =
        "\n\nMots à garder exactement tels quels (noms, produits, sigles) : Acme, TVA.";
    struct Case {
        std::optional<std::string> skill;
        Strings blocks;
    };
    // The order inside a row is the order in the prompt, so moving a block breaks the comparison.
    // A free request gets the other blocks but no signature. "expliquer" gets the job and the
    // sheet without the vocabulary, and the last three skills take nothing from the profile.
    const Case cases[] = {
        {std::nullopt, {who, job, sheet, vocabulary}},
        {"rediger", {who, job, signature, sheet, vocabulary}},
        {"repondre", {who, job, signature, sheet, vocabulary}},
        {"expliquer", {job, sheet}},
        {"reformuler", {job, vocabulary}},
        {"mettre-au-propre", {job, vocabulary}},
        {"corriger", {vocabulary}},
        {"traduire", {vocabulary}},
        {"resumer", {vocabulary}},
        {"extraire", {}},
        {"comparer", {}},
        {"synthese", {}},
    };
    const WriterContext writer = full_writer();
    for (const Case& c : cases) {
        // The marker word shows that the blocks are added after the given text, which stays
        // untouched. They can be joined without a separator because each starts with its own blank
        // line.
        std::string expected = "BASE";
        for (const std::string& b : c.blocks) expected += b;
        EXPECT_EQ(append_writer_profile("BASE", c.skill, writer, false), expected)
            << c.skill.value_or("<free>");
    }
    // The signature is left out for a chat message.
    EXPECT_EQ(append_writer_profile("", "repondre", writer, true), who + job + sheet + vocabulary);
    // The whole system message of the cloud form.
    Request r = request("rediger", kFrench);
    r.writer = writer;
    // No application is set, but "rediger" does not judge by the text, so the signature remains in
    // the expected message.
    EXPECT_EQ(system_of(r), find_skill("rediger")->prompt + who + job + signature + sheet +
                                vocabulary + kSystemEnd);
    // The local form leaves the sheet and the vocabulary out of the system message.
    EXPECT_EQ(system_of(r, true),
              *find_skill("rediger")->local_prompt + who + job + signature + kSystemEnd);
}

TEST_F(Prompt, WhoWrites) {
    struct Case {
        std::string name, company, expected;
    };
    // Name and company are trimmed first, and a blank value counts as missing. A company alone
    // still gives a sentence, with "quelqu'un de l'entreprise" in place of the name.
    const Case cases[] = {
        {"Jean", "Acme", "Jean, de l'entreprise Acme"},
        {" Jean ", "  ", "Jean"},
        {"", " Acme ", "quelqu'un de l'entreprise Acme"},
    };
    for (const Case& c : cases) {
        WriterContext w;
        w.name = c.name;
        w.company = c.company;
        EXPECT_EQ(append_writer_profile("", std::nullopt, w, false),
                  "\n\nL'utilisateur, au nom de qui tu écris : " + c.expected +
                      ". Ne le présente pas s'il n'y a pas lieu ; ne l'ajoute pas en signature.");
    }
    // Fields holding nothing but spaces and line breaks must add no block; otherwise the prompt
    // would announce a signature and then show none.
    WriterContext empty;
    empty.name = " ";
    empty.signature = "\n \n";
    EXPECT_EQ(append_writer_profile("X", "rediger", empty, false), "X");
}

TEST_F(Prompt, SheetNotes) {
    const std::string header = "Précisions de la fiche de l'entreprise, utiles ici :\n";
    // Request words: livraison, gratuite, france, commande, express.
    const std::string text = "Livraison gratuite en France pour toute commande express ?";
    struct Case {
        std::string sheet;
        std::string notes;
    };
    // A line is ranked by the request words it shares. In the first row the third line shares four
    // (livraison, express, france, commande) and pushes out those sharing three and two. In the
    // second, four lines tie at two and the first three are kept, trimmed, in sheet order. One
    // shared word is not enough, and lines opening with a vocabulary heading are skipped however
    // many words they share.
    const Case cases[] = {
        {"Livraison gratuite en France.\nCommande express possible.\nLivraison express en France "
         "dès 50 € de commande.\nHoraires : 9 h - 18 h.",
         header + "Livraison express en France dès 50 € de commande.\n\n"},
        {"  Livraison gratuite partout.  \nCommande express le soir.\n\nFrance et livraison.\n"
         "Commande gratuite.\nAutre ligne.",
         header +
             "Livraison gratuite partout.\nCommande express le soir.\nFrance et livraison.\n\n"},
        {"Vocabulaire : livraison, gratuite, France, commande\nWortschatz livraison gratuite\n"
         "  Woordenschat livraison gratuite\nSłownictwo livraison gratuite",
         ""},
        {"Livraison seule.\nRien à voir.", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Request r = request("expliquer", text);
        r.writer.sheet_text = c.sheet;
        std::string user = user_of(r, true);
        // Compares everything before the text block, so an empty expectation also proves that no
        // header line slipped in. If the marker were missing, substr would return the whole
        // message and the comparison would fail.
        EXPECT_EQ(user.substr(0, user.find("<texte>")), c.notes) << c.sheet;
    }
    // Only the free request, rediger, repondre and expliquer get sheet notes.
    Request corriger = request("corriger", text);
    corriger.writer.sheet_text = "Livraison gratuite en France.";
    EXPECT_EQ(user_of(corriger, true), "<texte>\n" + text + "\n</texte>");
    Request free_request = request(std::nullopt, std::nullopt, text);
    free_request.writer.sheet_text = "Livraison gratuite en France.";
    // Here the consigne supplies the words to look for, since a free request may have no text. The
    // notes come first, then the request.
    EXPECT_EQ(user_of(free_request, true), header + "Livraison gratuite en France.\n\n" + text);
    // The cloud form has no notes.
    EXPECT_EQ(user_of(free_request, false), text);
}

TEST_F(Prompt, SheetLineWalk) {
    WordSet words = collect_words("Livraison 2024 gratuite en France à 10 h");
    // Words are lower-cased and short ones such as "en", "à" and "h" are dropped, but a number
    // stays even with two digits. Accents are kept, so a sheet line has to share the accented
    // form.
    EXPECT_EQ(words, (WordSet{"livraison", "2024", "gratuite", "france", "10"}));
    // The elided article is split from "hôtel", and "été", "x2" and "b12" are left out: the
    // exception for short numbers does not extend to letters mixed with digits.
    EXPECT_EQ(collect_words("Été, ÉTÉ, l'hôtel x2 b12"), (WordSet{"hôtel"}));
    // The cursor carries the position from one call to the next, so the calls below must run in
    // this order on the same object.
    SheetLineCursor cursor{"\nlivraison gratuite\nrien\n  livraison france 2024\n", 0};
    auto first = next_relevant_sheet_line(cursor, words);
    ASSERT_TRUE(first);
    // Lines are counted from zero and blank ones count too: the empty first line is number 0, and
    // "rien", skipped for sharing nothing, is number 2.
    EXPECT_EQ(first->number, 1u);
    EXPECT_EQ(first->shared, 2u);
    auto second = next_relevant_sheet_line(cursor, words);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->number, 3u);
    EXPECT_EQ(second->shared, 3u);
    // The line comes back with its indentation; the trimming seen in the finished notes is done
    // after this step.
    EXPECT_EQ(second->text, "  livraison france 2024");
    EXPECT_FALSE(next_relevant_sheet_line(cursor, words));
}

TEST_F(Prompt, VocabularyNotes) {
    const std::string header = "Mots à garder exactement tels quels (noms, produits, sigles) : ";
    struct Case {
        Strings vocabulary;
        std::string text;
        std::string matched;  // empty: no notes
    };
    // The tolerance grows with the length of the word. "Acme" must match in full apart from case,
    // the five and six letter words accept one difference, and "Kubernetes" accepts two. "Dupart"
    // differs from "Dupond" in three letters and fails. Terms of several words ignore case and
    // accents but allow no misspelling, as "Grand Pari" shows. Matches are listed in vocabulary
    // order, not in the order of the text, and blank entries are ignored.
    const Case cases[] = {
        {{"Kubernetes"}, "Le cluster kubrnetes est tombé cette nuit.", "Kubernetes"},  // 1 missing
        {{"Kubernetes"}, "Le cluster kbrnetes est tombé cette nuit.", "Kubernetes"},   // 2 missing
        {{"Kubernetes"}, "Le cluster kbrnets est tombé cette nuit.", ""},              // 3 missing
        {{"Acme"}, "Le contrat ACME est signé.", "Acme"},
        {{"Acme"}, "Le contrat Acm est signé.", ""},
        {{"Acmes"}, "Le contrat Acme est signé.", "Acmes"},
        {{"Dupond"}, "Le contrat Dupont est signé.", "Dupond"},
        {{"Dupond"}, "Le contrat Dupart est signé.", ""},
        {{"Société Générale"}, "Compte à la societe generale.", "Société Générale"},
        {{"Grand Paris"}, "Le Grand Pari est lancé.", ""},
        {{"Éléphant"}, "un elephant rose", "Éléphant"},
        {{"Acme", "TVA", "Zorglub"}, "TVA et acme pour le devis.", "Acme, TVA"},
        {{"", "  "}, "Le contrat est signé.", ""},
    };
    for (const Case& c : cases) {
        Request r = request("corriger", c.text);
        r.writer.vocabulary = c.vocabulary;
        std::string user = user_of(r, true);
        if (c.matched.empty())
            EXPECT_FALSE(contains(user, header)) << c.text;
        else
            EXPECT_TRUE(user.starts_with(header + c.matched + ".\n\n")) << c.text << "\n" << user;
    }
    // The consigne is part of the probe.
    Request r = request(std::nullopt, std::nullopt, "Écris à Zorglub");
    r.writer.vocabulary = {"Zorglub"};
    EXPECT_EQ(user_of(r, true), header + "Zorglub.\n\nÉcris à Zorglub");
    // expliquer is not in the vocabulary set.
    Request expliquer = request("expliquer", "Le contrat ACME est signé.");
    expliquer.writer.vocabulary = {"Acme"};
    EXPECT_FALSE(contains(user_of(expliquer, true), header));
}

TEST_F(Prompt, NotesComeBeforeTheHeader) {
    Request r = request("repondre", "Livraison gratuite en France pour Acme ? Merci de confirmer.",
                        std::nullopt, "Accepter");
    r.writer.sheet_text = "Livraison gratuite en France.";
    r.writer.vocabulary = {"Acme"};
    // Fixes the full order of a local user message: sheet notes, vocabulary notes, header lines,
    // text block, chat sentence. No application is given, so the short text without greeting or
    // closing line is what brings in the chat sentence.
    EXPECT_EQ(user_of(r, true),
              "Précisions de la fiche de l'entreprise, utiles ici :\nLivraison gratuite en "
              "France.\n\nMots à garder exactement tels quels (noms, produits, sigles) : "
              "Acme.\n\nChoix : Accepter\n\n<texte>\nLivraison gratuite en France pour Acme ? "
              "Merci de confirmer.\n</texte>\n\nC'est un message de discussion : quelques lignes "
              "directes, sans « Bonjour [nom] » de courrier, sans « Cordialement » ni signature.");
}

// Besides the skill and the profile, only the chat-message decision (which drops the signature)
// reaches the local system message; a mail application fixes it here, so the texts, from a short
// chat line to a signed e-mail, change nothing.
TEST_F(Prompt, LocalSystemMessageDependsOnlyOnSkillAndProfile) {
    const Strings texts = {kFrench, kEnglish, kGerman, "ok pour demain ?",
                           "Bonjour Paul,\nLivraison gratuite en France pour Acme ?\nCordialement,"
                           "\nJean"};
    for (std::string skill :
         {"corriger", "reformuler", "rediger", "repondre", "resumer", "expliquer", "traduire"}) {
        // Holds the system message of the first text for this skill; the later ones are compared
        // with it.
        std::optional<std::string> first;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            Request r = request(skill, texts[i],
                                i % 2 ? std::optional<std::string>("Fais court") : std::nullopt,
                                std::nullopt, "Outlook");
            r.writer = full_writer();
            // The sheet and the vocabulary change on each pass, as the consigne does on every
            // other one. If one of them leaked into the local system message, the equality below
            // would fail.
            r.writer.sheet_text = "Ligne " + std::to_string(i) + "\nLivraison gratuite en France.";
            r.writer.vocabulary = {"Acme", "Mot" + std::to_string(i)};
            std::string system = system_of(r, true);
            // Without this check the equality could hold for the wrong reason, namely if the
            // signature were missing from all the messages being compared.
            if (skill == "rediger" || skill == "repondre")
                EXPECT_TRUE(contains(system, "Signature de l'utilisateur")) << skill << " " << i;
            if (!first) first = system;
            EXPECT_EQ(system, *first) << skill << " " << i;
        }
    }
}

TEST_F(Prompt, History) {
    Request r = request("corriger", kFrench);
    // The three entries take different paths. The assistant's answer is copied with its image, the
    // "user" entry is rewritten as a modification order, and "User" is copied as it stands because
    // the role is compared with its case.
    r.history = {Message{"assistant", "Réponse", {"data:image/jpeg;base64,AAAA"}},
                 Message{"user", "plus court", {"data:image/jpeg;base64,BBBB"}},
                 Message{"User", "copié tel quel", {}}};
    auto m = build(r);
    // System message, request, then the three history entries in their given order. The size check
    // is fatal because the lines below index up to 4.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[2], r.history[0]);
    EXPECT_EQ(m[3].role, "user");
    EXPECT_EQ(m[3].content,
              "Modifie ta dernière réponse selon cette demande : plus court\n\nRenvoie le texte "
              "complet, du début à la fin, avec la modification intégrée — pas seulement la partie "
              "ajoutée ou modifiée. Réponds uniquement avec ce texte.");
    // A rewritten user turn loses its images, unlike the copied assistant turn above.
    EXPECT_TRUE(m[3].images.empty());
    EXPECT_EQ(m[4], r.history[2]);
}

TEST(ClosingLine, Table) {
    struct Case {
        std::string line;
        bool closing;
    };
    // The line is trimmed, a run of final punctuation is removed, and what remains must be a known
    // formula in full, whatever its case or accents. So "cordialement.,!" passes while
    // "Cordialement, Jean" and "Merci beaucoup" do not. "Cordialement ," fails because the space
    // before the comma is left behind.
    const Case cases[] = {
        {"Bien cordialement,", true},
        {"  Sincères salutations.", true},
        {"SINCÈRES SALUTATIONS", true},
        {"Sinceres salutations", true},
        {"Cordialement", true},
        {"Merci !", false},  // the space before "!" stays
        {"Merci!!", true},
        {"À bientôt", true},
        {"Bien à vous,", true},
        {"Très cordialement.", true},
        {"Merci d'avance,", true},
        {"Bonne journée!", true},
        {"Belle journée", true},
        {"Kind regards,", true},
        {"Best", true},
        {"Bises", true},
        {"Salutations", true},
        {"Cordialement, Jean", false},
        {"Cordialement ,", false},
        {"Merci beaucoup", false},
        {"cordialement.,!", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_closing_line(c.line), c.closing) << c.line;
}

TEST(ChatMessage, Table) {
    // Sixty and fifty-nine words sit on either side of the length limit: at sixty a text no longer
    // counts as chat.
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "mot ";
    std::string fifty_nine;
    for (int i = 0; i < 59; ++i) fifty_nine += "mot ";
    struct Case {
        std::string text;
        bool chat;
    };
    // A short greeting on the first non-blank line, or a closing formula on the last one, marks
    // the text as a letter. Outer spaces, Windows line ends and a final line break must not hide
    // either. An empty text has neither sign and counts as chat.
    const Case cases[] = {
        {"ok pour demain ?", true},
        {"Bonjour Paul,\nok pour demain ?", false},
        {"\n  Salut,  \nok pour demain", false},
        {"Bonjour à vous tous les amis,\nok pour demain", true},  // five words: not a greeting
        {"ok pour demain\nMerci.", false},
        {"ok pour demain\r\nBises\r\n", false},
        {sixty, false},
        {fifty_nine, true},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_chat_message(c.text), c.chat) << c.text;
}

}  // namespace
}  // namespace lumova::skills
