/*
 * Runs text patterns and the functions opens_with_greeting, has_real_question, looks_like_error
 * and text_lines over tables of short messages, many of them French. The first test establishes
 * that the listed sources compile and can be found by name or language code; later ones probe
 * patterns with hits and near misses. The function tests pair an input with its expected verdict,
 * often just on either side of a limit. Each test builds its own table and leaves nothing for the
 * next, so their order is free.
 */
#include "actions/text_kinds.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumova::actions {
namespace {

// Builds inputs of an exact size for the limit checks; a count of zero or less gives an empty
// string.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(TextKindPatterns, AllCompileWithTheirNames) {
    // The order counts: names are compared with the sources index by index, so a new pattern must
    // take the same position in both lists.
    const std::vector<std::string> names = {
        "quoted_reply_pattern",   "greeting_pattern",         "relay_pattern",
        "let_me_know_pattern",    "sequence_words_pattern",   "numbered_items_pattern",
        "sentence_words_pattern", "document_heading_pattern", "contract_article_pattern",
        "contract_title_pattern", "contract_terms_pattern",   "automated_message_pattern",
        "mention_pattern",        "request_pattern",          "question_sentence_pattern",
        "stock_question_pattern", "console_error_pattern",    "first_person_pattern",
        "error_word_pattern",     "error_advice_pattern",     "technical_name_pattern"};
    // An ASSERT, because the loop below indexes the sources by the position in names and must not
    // run past their end.
    ASSERT_EQ(text_kind_pattern_sources.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(text_kind_pattern_sources[i].name, names[i]);
        auto compiled =
            util::Regex::compile(text_kind_pattern_sources[i].text, text_kind_regex_options());
        EXPECT_TRUE(compiled) << names[i] << ": " << (compiled ? "" : compiled.error());
        EXPECT_NE(text_kind_pattern(names[i]), nullptr);
    }
    EXPECT_EQ(text_kind_pattern("nope"), nullptr);
    // Compares addresses, not contents: the named accessor and the lookup by name must hand out
    // the same compiled object.
    EXPECT_EQ(&greeting_pattern(), text_kind_pattern("greeting_pattern"));
    const auto& second = second_person_patterns();
    const std::vector<std::string> codes = {"fr", "en", "de", "es", "it", "nl", "pt", "pl"};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(second[i].first, codes[i]);
        EXPECT_NE(second[i].second, nullptr);
        EXPECT_EQ(second_person_pattern(codes[i]), second[i].second);
    }
    EXPECT_EQ(second_person_pattern("ru"), nullptr);
    // The full text is pinned because its edges decide the matches. French words need a delimiter
    // or the end of the text after them, while the elided t' sits outside that group and may be
    // followed directly by a letter, as in "t'as".
    EXPECT_EQ(second_person_pattern_text("fr"),
              "(?i)(?:^|[\\s,.;:!?¿¡(])(?:(?:tu|te|toi|ton|ta|tes|vous|votre|vos|on)"
              "(?:$|[\\s,.;:!?)])|t['’])");
    EXPECT_EQ(second_person_pattern_text("en"),
              "(?i)(?:^|[\\s,.;:!?¿¡(])(?:(?:you|your|u)(?:$|[\\s,.;:!?)]))");
}

TEST(TextKindPatterns, SpotChecks) {
    struct Case {
        const util::Regex& re;
        std::string text;
        bool match;
    };
    // Near misses show what each pattern insists on. A mention needs its name right after the "@"
    // and only blanks before it; an article heading must start a line, so "Voir l'article 3"
    // fails; a numbered list needs three items, so "1) pain 2) lait" is not enough.
    const Case cases[] = {
        {quoted_reply_pattern(), "Merci\n> texte cité", true},
        {quoted_reply_pattern(), "Merci\n-----Original Message-----\nFrom: x", true},
        {quoted_reply_pattern(), "Le 3 mars 2024 à 10:00, Paul Martin a écrit :", true},
        {quoted_reply_pattern(), "On Mon, Mar 4, 2024 John wrote:", true},
        {quoted_reply_pattern(), "De : Paul", true},
        {quoted_reply_pattern(), "Le devis est prêt.", false},
        {let_me_know_pattern(), "please Let   us know", true},
        {let_me_know_pattern(), "letme know", false},
        {mention_pattern(), "  @Paul tu regardes ?", true},
        {mention_pattern(), "@ Paul", false},
        {mention_pattern(), "Salut @Paul", false},
        {request_pattern(), "Pourriez-vous me rappeler ?", true},
        {request_pattern(), "Merci d'avance", false},
        {contract_article_pattern(), "Préambule\nArticle 3 - Durée", true},
        {contract_article_pattern(), "Préambule\n2.1 Objet du contrat", true},
        {contract_article_pattern(), "Voir l'article 3", false},
        {contract_title_pattern(), "  CGV de la société", true},
        {contract_title_pattern(), "Le contrat de bail", false},
        {automated_message_pattern(), "Ceci est un message automatique.", true},
        {document_heading_pattern(), "Compte rendu du comité", true},
        {document_heading_pattern(), "Notes de la réunion",
         false},  // "note" must end at a boundary
        {numbered_items_pattern(), "un, le pain deux, le lait trois, le beurre", true},
        {numbered_items_pattern(), "1) pain 2) lait 3) beurre", true},
        {numbered_items_pattern(), "1) pain 2) lait", false},
        {sentence_words_pattern(), "il a acheté", true},
        {sentence_words_pattern(), "j'ai acheté", false},  // an apostrophe does not end the word
        {sentence_words_pattern(), "pain complet", false},
        {sequence_words_pattern(), "D’abord le pain", true},
        {sequence_words_pattern(), "puisque", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.re.is_match(c.text), c.match) << c.text;
}

TEST(TextKindPatterns, DollarOnlyAtTheVeryEnd) {
    // Without the multi-line flag "$" must not match before a final line feed.
    EXPECT_TRUE(stock_question_pattern().is_match("Des questions"));
    EXPECT_TRUE(stock_question_pattern().is_match("Des questions \n"));  // \s* takes the line feed
    // Perl-style engines by default let "$" match before a last line feed. This pattern has no \s*
    // to absorb the line feed, so its failure on "a\n" depends on "$" alone.
    util::Regex plain("^a$", text_kind_regex_options());
    EXPECT_FALSE(plain.is_match("a\n"));
}

TEST(SecondPerson, French) {
    const util::Regex& fr = *second_person_pattern("fr");
    struct Case {
        std::string text;
        bool match;
    };
    // The hyphen is not among the characters allowed before a word, so "Pouvez-vous" does not
    // count, while "(vous)" does because both parentheses are. In "ONT-ils" the "on" is followed
    // by a T, not by a delimiter.
    const Case cases[] = {
        {"t'as vu l'heure", true}, {"alors t’es où", true},
        {"merci à vous !", true},  {"vous", true},
        {"(vous)", true},          {"les nouveaux", false},
        {"vousvoyer", false},      {"Pouvez-vous", false},
        {"On verra", true},        {"ONT-ils vu", false},
        {"à toi.", true},          {"partout", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fr.is_match(c.text), c.match) << c.text;
    EXPECT_TRUE(second_person_pattern("en")->is_match("Can you?"));
    // "you" is followed by "n" here, and the lone "u" has an "o" before it, so neither alternative
    // finds its delimiters.
    EXPECT_FALSE(second_person_pattern("en")->is_match("young"));
    EXPECT_TRUE(second_person_pattern("de")->is_match("Hast du Zeit, deinen Bericht"));
    // Address without a plain pronoun counts too: the polite "o senhor" here, and in the Spanish
    // line below a verb form alone.
    EXPECT_TRUE(second_person_pattern("pt")->is_match("o senhor pode"));
    EXPECT_TRUE(second_person_pattern("es")->is_match("¿Puedes venir?"));
}

TEST(OpensWithGreeting, Table) {
    struct Case {
        std::string text;
        bool greeting;
    };
    // The greeting must come first, though blank lines may precede it, and it must end at a word
    // boundary. A two-word greeting may be split over lines, even with empty ones between, but
    // "Good" alone is none.
    const Case cases[] = {
        {"bonjour Paul", true},
        {"BONJOUR", true},
        {"\n\n   Bonjour à tous", true},
        {"Je te dis bonjour", false},
        {"Good\nmorning team", true},
        {"Good\n\n\nmorning team", true},
        {"Good", false},
        {"Bonjourno", false},
        {"Chère Madame,", true},
        {"Dzień dobry Panie", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opens_with_greeting(c.text), c.greeting) << c.text;
}

TEST(HasRealQuestion, Table) {
    struct Case {
        std::string text;
        bool question;
    };
    // Stock closing questions are set aside, with or without a leading dash, and one other
    // question is enough wherever it stands. The "?" inside the link is followed directly by
    // "id=3", so it closes no sentence.
    const Case cases[] = {
        {"Des questions ?", false},
        {"Voici le plan de la semaine.\nDes questions ?", false},
        {"Voici le plan.\n- Une remarque ?\nNeed help?", false},
        {"Peux-tu venir demain ?\nDes questions ?", true},
        {"Des questions ?\nPeux-tu venir demain ?", true},
        {"Voir https://acme.fr/?id=3 pour le détail.", false},
        {"Quoi?", true},
        {"Quoi??", true},
        {"Questions?!", false},  // "?" followed by "!" ends no sentence
        {"¿Preguntas?", false},
        {"Tout va bien.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(has_real_question(c.text), c.question) << c.text;
}

TEST(LooksLikeError, StepsInOrder) {
    // 37 bytes with its line feed: 50 copies make 1850, under the 4000 limit, and 120 copies make
    // 4440, over it.
    const std::string log_line = "error: undefined reference to `main'\n";
    const std::string long_log = repeat(log_line, 50);  // 200 words
    const std::string padding = repeat(" mot", 40);
    struct Case {
        const char* why;
        std::string text;
        bool error;
    };
    // Rows fix which rule wins. The long log passes despite its 50 lines because console output
    // outranks the line and word limits, yet a greeting in front of the same log turns it down.
    // The sentence with two error words has 8 words, so 22 more reach the accepted 30 and 23 more
    // give 31. The Traceback line has 5 words and the padding adds 80, which is past the limit of
    // 80.
    const Case cases[] = {
        {"spreadsheet marker", "#N/A", true},
        {"spreadsheet division", "  #DIV/0!  ", true},
        {"long compiler log", long_log, true},
        {"beyond 4000 characters", repeat(log_line, 120), false},
        {"greeting first", "Bonjour,\n" + long_log, false},
        {"first person before error words",
         "Je n'arrive pas à me connecter au VPN, il affiche erreur 651 à chaque essai.", false},
        {"one error word", "La connexion a échoué hier soir.", false},
        {"two error words", "La connexion a échoué, le serveur est indisponible.", true},
        {"two error words, 31 words",
         "La connexion a échoué, le serveur est indisponible" + repeat(" mot", 23) + ".", false},
        {"two error words, 30 words",
         "La connexion a échoué, le serveur est indisponible" + repeat(" mot", 22) + ".", true},
        {"advice", "Échec de la connexion. Veuillez patienter avant un nouvel essai.", true},
        {"status label", "Échec de la synchronisation\nStatut : bloqué", true},
        {"technical name", "Le fichier rapport.xlsx est introuvable.", true},
        {"no error word", "La réunion est à 10 h dans la salle B.", false},
        {"more than 80 words", "Échec. Veuillez patienter." + repeat(" mot", 80), false},
        {"more than 12 lines", repeat("échec\n", 13), false},
        {"twelve lines", repeat("échec\n", 12), true},
        {"console beats the word limit", "Traceback (most recent call last)" + padding + padding,
         true},
        {"stack frame", "Oups\n    at com.acme.Main.run(Main.java:12)", true},
        {"exception class", "java.lang.NullPointerException: null", true},
        {"errno name", "ENOENT: no such file", true},
        {"HTTP code line", "HTTP 404", true},
        {"code in parentheses", "Impossible d'ouvrir (erreur 0x1F)", true},
    };
    // Prints the reason instead of the text, since some inputs run to thousands of characters.
    for (const Case& c : cases) EXPECT_EQ(looks_like_error(c.text), c.error) << c.why;
}

TEST(TextLines, Splitting) {
    // A final line feed ends the last line and opens no new one, and the carriage return goes with
    // it. Empty lines in between are kept, so "\n" is one empty line whereas "" has no line at
    // all. The results are views, so the text they were cut from must outlive them.
    EXPECT_EQ(text_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(text_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_TRUE(text_lines("").empty());
    EXPECT_EQ(text_lines("\n"), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace lumova::actions
