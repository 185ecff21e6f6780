/*
 * Tests language detection in two ways: a fake identifier with fixed answers isolates the rules on
 * word counts, accents and fallbacks, and the real CLD2 identifier is then run on whole sentences.
 * The fake counts its calls, which shows whether the frequent words settled a text alone. Tests
 * that call detect_language() first fix the UI language with a guard, because short texts take it
 * as their answer.
 */
#include "i18n/language_detect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "i18n/frequent_words.hpp"
#include "i18n/ui_language_guard.hpp"

namespace lumova::i18n {
namespace {

using testing::UiLanguageGuard;
using L = DetectedLanguage;

// Answers what the test says and remembers what it was asked.
class FakeIdentifier : public LanguageIdentifier {
public:
    // Without an argument it identifies nothing, so a language found with it comes from the words
    // or the UI language.
    explicit FakeIdentifier(std::optional<Identification> answer = std::nullopt) : answer_(answer) {}
    std::optional<Identification> identify(std::string_view text) const override {
        ++calls;
        last_text = std::string(text);
        return answer_;
    }
    // Mutable because identify() is const in the interface. The text is kept as a copy, since the
    // view may not outlive the call.
    mutable int calls = 0;
    mutable std::string last_text;

private:
    std::optional<Identification> answer_;
};

TEST(FrequentWords, ListsHoldTheirCountsAndAreLowerCase) {
    // In the order of the DetectedLanguage numbers, French first. Changing a list means changing
    // its size here and the total below.
    const std::size_t sizes[] = {39, 30, 24, 34, 22, 25, 27, 16};
    std::size_t total = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(frequent_words(i).size(), sizes[i]) << i;
        total += frequent_words(i).size();
        // Only ASCII capitals are caught: the bytes of accented letters lie outside A to Z.
        for (auto word : frequent_words(i))
            for (char c : word) EXPECT_FALSE(c >= 'A' && c <= 'Z') << word;
    }
    EXPECT_EQ(total, 217u);
}

TEST(DetectedLanguages, NumberingAndCodes) {
    const std::pair<L, std::string_view> cases[] = {
        {L::French, "fr"},  {L::English, "en"}, {L::Spanish, "es"},    {L::German, "de"},
        {L::Italian, "it"}, {L::Dutch, "nl"},   {L::Portuguese, "pt"}, {L::Polish, "pl"},
    };
    // The position in the table is the expected enum value, so reordering either one fails here.
    // Those numbers also index frequent_words().
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& [language, code] = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(language), i);
        EXPECT_EQ(detected_language_code(language), code);
        EXPECT_EQ(detected_language_of_code(code), language);
    }
    // A language outside the eight gives no value, and neither does a known code in capitals: the
    // lookup is case-sensitive.
    EXPECT_EQ(detected_language_of_code("sv"), std::nullopt);
    EXPECT_EQ(detected_language_of_code("FR"), std::nullopt);
}

TEST(DetectLanguage, ShortTextsTakeTheUiLanguage) {
    // A fully confident "en" that must not be used: the UI language has to win even though "the
    // and is" consists of English words.
    FakeIdentifier identifier({{"en", 1.0}});
    for (auto [code, language] : {std::pair{"de", L::German}, std::pair{"fr", L::French},
                                  std::pair{"pl", L::Polish}, std::pair{"pt", L::Portuguese}}) {
        UiLanguageGuard guard(code);
        // Three words still count as short. Four are enough, as "merci pour votre dossier" shows
        // in the next test.
        EXPECT_EQ(detect_language("the and is", identifier), language);
        EXPECT_EQ(detect_language("", identifier), language);
        // Digits and punctuation make no words, so this text is as short as the empty one.
        EXPECT_EQ(detect_language("  12 345, !? -- ", identifier), language);
        // Addresses are no words.
        EXPECT_EQ(detect_language("the is at https://the.is/at/of/you", identifier), language);
    }
    // One identifier serves all the rounds, so this covers every text above.
    EXPECT_EQ(identifier.calls, 0);
}

TEST(DetectLanguage, DecisiveCountsNeedNoIdentifier) {
    // German is expected in just one case, so the other results cannot come from the UI language.
    UiLanguageGuard guard("de");
    struct Case {
        std::string_view text;
        L expected;
    };
    // In the comparisons noted below, a French word weighs 10 and an English one 8, and a tie goes
    // to French: 4 × 10 against 5 × 8 is 40 to 40, while 3 × 10 against 5 × 8 is 30 to 40. The
    // capitals case shows that words are counted whatever their case.
    const Case cases[] = {
        {"merci pour votre dossier", L::French},
        {"The report is ready at noon", L::English},
        {"MERCI POUR VOTRE AIDE", L::French},
        // Apostrophes separate words: qu, est, ce, qu, une, équipe.
        {"qu'est-ce qu'une équipe", L::French},
        // French 4 against English 5: 40 ≥ 40, French wins.
        {"merci pour votre et the and is to of", L::French},
        // French 3 against English 5: 30 < 40.
        {"merci pour votre the and is to of", L::English},
        {"Hola, muy buenos días y gracias por todo", L::Spanish},
        {"Danke für die schnelle Antwort und bis bald", L::German},
        {"Ciao, grazie per la risposta e buona giornata", L::Italian},
        {"Bedankt voor het snelle antwoord en tot snel", L::Dutch},
        {"Olá, muito obrigado pela resposta rápida", L::Portuguese},
        {"Dziękuję za szybką odpowiedź, proszę pana", L::Polish},
    };
    for (const auto& c : cases) {
        // A new identifier for each case starts its count at zero. Its "sv" would give a wrong
        // answer if it were used.
        FakeIdentifier identifier({{"sv", 1.0}});
        EXPECT_EQ(detect_language(c.text, identifier), c.expected) << c.text;
        EXPECT_EQ(identifier.calls, 0) << c.text;
    }
}

TEST(DetectLanguage, UndecidedCountsAskTheIdentifier) {
    // No case expects German, so a fall back to the UI language would show as a failure.
    UiLanguageGuard guard("de");
    struct Case {
        std::string_view text;
        std::optional<Identification> identified;
        std::optional<L> expected;
    };
    // An identification counts from a confidence of 0.2: at 0.2 "en" is taken, at 0.1 the word
    // counts decide, French 2 × 10 against English 2 × 8. A single listed word is too little for
    // that fallback: "gracias" with a weak "it" gives none, and only a weak "es" that agrees with
    // it gives Spanish. One word on each side is enough, as "gracias merci" shows with 10 against
    // 8 for French.
    const Case cases[] = {
        // French 2, English 2: not decisive.
        {"merci pour the meeting and", {{"en", 0.9}}, L::English},
        {"merci pour the meeting and", {{"en", 0.1}}, L::French},  // fallback: 20 ≥ 16
        {"merci pour the meeting and", {{"en", 0.2}}, L::English},  // the threshold is inclusive
        {"merci pour the meeting and", std::nullopt, L::French},
        {"merci pour the meeting and", {{"sv", 0.9}}, L::French},  // another language counts as nothing
        // No listed word at all.
        {"hej jag skulle vilja boka", {{"sv", 0.95}}, std::nullopt},
        {"hej jag skulle vilja boka", {{"it", 0.95}}, L::Italian},
        {"hej jag skulle vilja boka", {{"it", 0.19}}, std::nullopt},
        // One listed word: a weak identification counts only when it agrees.
        {"gracias amigo buen viaje", {{"es", 0.1}}, L::Spanish},
        {"gracias amigo buen viaje", {{"it", 0.1}}, std::nullopt},
        {"gracias merci buen viaje", {{"es", 0.1}}, L::French},  // es 1, fr 1: fallback
        // French accents and an English, German or Dutch answer go to the fallback.
        {"café the quatre mots", {{"en", 0.9}}, std::nullopt},
        {"café et the mots", {{"en", 0.9}}, L::French},
        {"crème brûlée für zwei", {{"de", 0.9}}, std::nullopt},
        {"crème brûlée voor twee", {{"nl", 0.9}}, std::nullopt},
        {"crème brûlée para dos", {{"es", 0.9}}, L::Spanish},
        // Only lower-case accents count.
        {"CAFÉ the quatre mots", {{"en", 0.9}}, L::English},
    };
    for (const auto& c : cases) {
        FakeIdentifier identifier(c.identified);
        EXPECT_EQ(detect_language(c.text, identifier), c.expected)
            << c.text << " / " << (c.identified ? c.identified->code : "none");
        // Exactly one call, also where the answer is then set aside for being weak, unlisted or at
        // odds with the accents.
        EXPECT_EQ(identifier.calls, 1) << c.text;
    }
}

TEST(DetectLanguage, AddressesAddNoWordsNorAccents) {
    UiLanguageGuard guard("fr");
    {
        // Without the cleaning, "the", "is", "at" and "you" would count for English.
        FakeIdentifier identifier;
        EXPECT_EQ(detect_language("Écrivez à the@is.at ou www.the-is.com/you merci pour votre",
                                  identifier),
                  L::French);
        EXPECT_EQ(identifier.calls, 0);
    }
    {
        // The "é" of the address is gone, so the English answer stands.
        FakeIdentifier identifier({{"en", 0.9}});
        EXPECT_EQ(detect_language("lien https://café.example/été the weekly report", identifier),
                  L::English);
        // Stops here when the identifier was not asked, as last_text would then be empty and the
        // checks on it would say nothing.
        ASSERT_EQ(identifier.calls, 1);
        EXPECT_EQ(identifier.last_text.find("café"), std::string::npos);
        // The address is replaced by one space and the spaces around it stay, hence three in a
        // row.
        EXPECT_EQ(identifier.last_text, "lien   the weekly report");
    }
    {
        FakeIdentifier identifier({{"en", 0.9}});
        EXPECT_EQ(detect_language("voir jean@été.fr et http://x.fr the weekly report", identifier),
                  L::English);
        // Both addresses go, the mail one with its "é". That accent would otherwise have set the
        // English answer aside.
        EXPECT_EQ(identifier.last_text, "voir   et   the weekly report");
    }
}

TEST(DetectLanguage, InvalidBytesAreReadAsReplacementCharacters) {
    UiLanguageGuard guard("en");
    FakeIdentifier identifier;
    // None of the three bytes is valid UTF-8 here: 0xff never is, 0xc3 lacks its second byte, and
    // 0x80 has no lead byte. The space after 0xc3 must survive for "votre" to remain a word. The
    // identifier answers nothing, so French has to come from the counts.
    EXPECT_EQ(detect_language("merci\xff pour\xc3 votre\x80 aide", identifier), L::French);
}

TEST(LanguageNames, DetectedAndUiNames) {
    EXPECT_EQ(get_detected_language_name(L::English), "anglais");
    EXPECT_EQ(get_detected_language_name(L::Spanish), "espagnol");
    EXPECT_EQ(get_detected_language_name(L::German), "allemand");
    EXPECT_EQ(get_detected_language_name(L::Italian), "italien");
    EXPECT_EQ(get_detected_language_name(L::Dutch), "néerlandais");
    EXPECT_EQ(get_detected_language_name(L::Portuguese), "portugais");
    EXPECT_EQ(get_detected_language_name(L::Polish), "polonais");
    // No detected language gives no name, rather than a default one.
    EXPECT_EQ(get_detected_language_name(std::nullopt), std::nullopt);
    {
        // The names are French words whatever the UI language is: Dutch is "néerlandais" even in a
        // Dutch UI.
        UiLanguageGuard guard("nl");
        EXPECT_EQ(get_ui_language_name(), "néerlandais");
    }
    {
        UiLanguageGuard guard("fr");
        EXPECT_EQ(get_ui_language_name(), "français");
    }
}

// The real identifier on texts without decisive frequent words, so it decides.
TEST(Cld2Identifier, IdentifiesTheEightLanguages) {
    struct Case {
        std::string_view text;
        std::string_view code;
        L language;
    };
    const Case cases[] = {
        {"Réunion demain matin à dix heures, salle trois, avec le directeur commercial", "fr", L::French},
        {"Je voudrais réserver une table ce soir, vers vingt heures", "fr", L::French},
        {"Kitchen renovation quote attached, including delivery and fitting costs", "en", L::English},
        {"Looking forward to hearing back from everyone about next quarter's budget", "en", L::English},
        {"Quisiera reservar una mesa para esta noche, alrededor de las nueve", "es", L::Spanish},
        {"Adjunto el presupuesto de la reforma de la cocina con la instalación", "es", L::Spanish},
        {"Guten Tag, ich möchte gern einen Tisch für heute Abend reservieren", "de", L::German},
        {"Anbei erhalten Sie den Kostenvoranschlag für die Küchenrenovierung", "de", L::German},
        {"Buongiorno, vorrei prenotare un tavolo per stasera verso le nove", "it", L::Italian},
        {"In allegato trovate il preventivo completo dei lavori in cucina", "it", L::Italian},
        {"Goedemiddag, ik wil graag vanavond een tafel reserveren om acht uur", "nl", L::Dutch},
        {"Hierbij ontvangt u de offerte voor de verbouwing van de keuken", "nl", L::Dutch},
        {"Gostaria de reservar uma mesa para hoje à noite, por volta das nove", "pt", L::Portuguese},
        {"Segue em anexo o orçamento completo das obras da cozinha", "pt", L::Portuguese},
        {"Chciałbym zarezerwować stolik na dzisiejszy wieczór około dziewiątej", "pl", L::Polish},
        {"W załączniku przesyłam kosztorys remontu kuchni wraz z montażem", "pl", L::Polish},
    };
    UiLanguageGuard guard("fr");
    for (const auto& c : cases) {
        // The identifier is checked on its own before detect_language(), so a failure shows which
        // of the two went wrong.
        auto identified = statistical_identifier().identify(c.text);
        // Has to stop the test on failure, because the lines below dereference the optional.
        ASSERT_TRUE(identified) << c.text;
        EXPECT_EQ(identified->code, c.code) << c.text;
        // 0.2 is the lowest confidence that detection accepts, so a lower one could be ignored in
        // the last check.
        EXPECT_GE(identified->confidence, 0.2) << c.text;
        EXPECT_LE(identified->confidence, 1.0) << c.text;
        EXPECT_EQ(detect_language(c.text), c.language) << c.text;
    }
}

TEST(Cld2Identifier, OtherLanguagesAndNoiseGiveNone) {
    // With French as the UI language, an empty result proves that a long enough text does not fall
    // back to it.
    UiLanguageGuard guard("fr");
    // Swedish and Finnish: no listed word, identified as a ninth language.
    EXPECT_EQ(detect_language("Hej, jag skulle vilja boka ett bord ikväll"), std::nullopt);
    EXPECT_EQ(detect_language("Hyvää huomenta, haluaisin varata pöydän tänään"), std::nullopt);
    // Nothing CLD2 can tell.
    EXPECT_EQ(statistical_identifier().identify("ok ok ok ok"), std::nullopt);
    // Differs from detect_language(""), which answers with the UI language without asking the
    // identifier.
    EXPECT_EQ(statistical_identifier().identify(""), std::nullopt);
    // Four words, so not short, but with no listed word and no identification nothing is left to
    // decide on.
    EXPECT_EQ(detect_language("xyz qwerty asdf zxcv"), std::nullopt);
}

}  // namespace
}  // namespace lumova::i18n
