#include "dictation/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::dictation {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(SpokenFormat, CommandsAndPunctuation) {
    const std::vector<Case> cases = {
        {"Bonjour point à la ligne Comment ça va", "Bonjour.\nComment ça va"},
        {"Merci. Nouveau paragraphe. Ensuite on verra", "Merci.\n\nEnsuite on verra"},
        {"Première ligne retour à la ligne deuxième ligne", "Première ligne\ndeuxième ligne"},
        {"Bonjour point à la ligne", "Bonjour.\n"},
        {"POINT À LA LIGNE fin", "\nfin"},
        {"Bonjour Point à la ligne Nouveau paragraphe Fin", "Bonjour.\n\n\nFin"},
        {"Bonjour. Point à la ligne. Comment", "Bonjour..\nComment"},
        {"Bonjour, point à la ligne, merci", "Bonjour,.\nmerci"},
        {"Texte  .\n. Suite", "Texte .\nSuite"},
        {"", ""},
        {"\n\n\n", "\n\n\n"},
        // Inside longer words too: no word boundary is needed.
        {"avantpoint à la ligneaprès", "avant.\naprès"},
        {"avantretour à la ligneaprès", "avant\naprès"},
        {"  a ,\n , b  ", "a ,\nb"},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_spoken_format(c.input), c.expected) << c.input;
}

TEST(SpokenFormat, LowerCaseOfAnotherShapeLeavesTheCommandsAlone) {
    const std::vector<Case> cases = {
        // "İ" lower-cases to two characters, one byte longer.
        {"İstanbul point à la ligne", "İstanbul point à la ligne"},
        {"İstanbul retour à la ligne nouveau paragraphe",
         "İstanbul retour à la ligne nouveau paragraphe"},
        // KELVIN SIGN: three bytes that lower-case to one.
        {"\u212A point à la ligne", "\u212A point à la ligne"},
        // Same byte length ("İ" +1, OHM SIGN −1) but the character boundaries move.
        {"\u0130\u2126 point à la ligne", "\u0130\u2126 point à la ligne"},
        // Tidying and the punctuation repairs still run.
        {"İstanbul .\n. suite", "İstanbul.\nsuite"},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_spoken_format(c.input), c.expected) << c.input;
}

TEST(SpokenFormat, TidyLine) {
    const std::vector<Case> cases = {
        {"  Bonjour  ", "Bonjour"},
        {" .,., Bonjour, oui. ", "Bonjour, oui."},
        {"\u00A0. suite", "suite"},
        {"...", ""},
        {"", ""},
        {"a . b", "a . b"},
    };
    for (const Case& c : cases) EXPECT_EQ(tidy_line(c.input), c.expected) << c.input;
}

TEST(SpokenFormat, LowercaseWords) {
    EXPECT_EQ(lowercase_words("L'équipe a 3 Réunions, aujourd'hui !"),
              (std::vector<std::string>{"l", "équipe", "a", "3", "réunions", "aujourd", "hui"}));
    EXPECT_EQ(lowercase_words(""), std::vector<std::string>{});
    EXPECT_EQ(lowercase_words(" ... "), std::vector<std::string>{});
    // Full lower-case mapping of each piece; other numbers count as digits.
    EXPECT_EQ(lowercase_words("İSTANBUL²½ ÉTÉ"),
              (std::vector<std::string>{"i\u0307stanbul²½", "été"}));
}

TEST(SpokenFormat, TrimNonAlphanumeric) {
    const std::vector<Case> cases = {
        {"«Bonjour!»", "Bonjour"}, {"...", ""},     {"", ""},
        {"(l'été)", "l'été"},      {"3,5%", "3,5"}, {"\u00A0Zéphyr\u00A0", "Zéphyr"},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_non_alphanumeric(c.input), c.expected) << c.input;
    const std::string text = "«Bonjour!»";
    const std::string_view part = trim_non_alphanumeric(text);
    EXPECT_EQ(part.data(), text.data() + 2);  // a part of the input, not a copy
}

}  // namespace
}  // namespace lumova::dictation
