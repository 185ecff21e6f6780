/*
 * Pins how dictated text is corrected towards a user's word list. The first tests cover what is
 * prepared from the list: a folded key for comparing, the candidates for near misses, and a
 * pattern of the entries. The others run whole corrections, where an entry found with other
 * capitals is rewritten as stored, and a capitalised near miss inside a sentence is replaced by
 * the entry with a close enough key. Many rows expect the text back unchanged, and these set the
 * limits of what a correction may touch.
 */
#include "dictation/vocabulary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::dictation {
namespace {

using Vocabulary = std::vector<std::string>;

struct Case {
    std::string input;
    std::string expected;
};

// The order of the vocabulary matters to the result, since ties go to the earlier entry. The input
// is printed on failure to tell the rows apart.
void expect_corrections(const Vocabulary& vocabulary, const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(correct_vocabulary(c.input, vocabulary), c.expected) << c.input;
}

TEST(Vocabulary, Key) {
    // Spaces and punctuation vanish from the key, so "Jean Pierre" and "Jean-Pierre" meet on the
    // same one and a near miss can span several words.
    EXPECT_EQ(vocabulary_key("Jean-Pierre Dupont"), "jeanpierredupont");
    EXPECT_EQ(vocabulary_key("jean pierre dupont"), "jeanpierredupont");
    EXPECT_EQ(vocabulary_key("Zéphyr & Cie."), "zephyrcie");
    EXPECT_EQ(vocabulary_key("ÇA VA, Noël ?"), "cavanoel");
    // Only the listed accents fold; other letters stay, lower-cased.
    EXPECT_EQ(vocabulary_key("Ñandú Øre 42"), "ñandúøre42");
    EXPECT_EQ(vocabulary_key(" - "), "");
}

TEST(Vocabulary, CandidatesNeedKeysOfFiveCharacters) {
    // The length is that of the key, not of the entry: "ab cd" has five characters but the key
    // "abcd", so it is dropped, while "A-c-m-e-s" gives "acmes" and stays. Entries keep their
    // spelling and their order.
    const Vocabulary vocabulary = {"  Acme ", "Jean-Pierre Dupont", "", "A-c-m-e-s", "Zéphyr",
                                   "ab cd"};
    const std::vector<VocabularyCandidate> candidates = vocabulary_candidates(vocabulary);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].entry, "Jean-Pierre Dupont");
    EXPECT_EQ(candidates[0].key, "jeanpierredupont");
    EXPECT_EQ(candidates[1].entry, "A-c-m-e-s");
    EXPECT_EQ(candidates[1].key, "acmes");
    EXPECT_EQ(candidates[2].entry, "Zéphyr");
    EXPECT_EQ(candidates[2].key, "zephyr");
}

// Longest first lets an entry be tried before a shorter one it begins with, such as "Martine"
// before "Martin". Length is in characters: "éé" counts 2 and comes after "xyz", though it takes 4
// bytes.
TEST(Vocabulary, RegexIsLongestFirstStableAndEscaped) {
    // No pattern at all for a list without usable entries, because an empty pattern would match
    // everywhere.
    EXPECT_EQ(vocabulary_regex(Vocabulary{}), std::nullopt);
    EXPECT_EQ(vocabulary_regex(Vocabulary{"", "  ", "\t"}), std::nullopt);
    // Lengths as stored: " ab " counts 4 like "abcd" and keeps its place before it.
    EXPECT_EQ(vocabulary_regex(Vocabulary{"xyz", " ab ", "", "abcd", "éé"}), "ab|abcd|xyz|éé");
    // Unescaped, the "." would also match "axb" and the "+" would be read as a repetition.
    EXPECT_EQ(vocabulary_regex(Vocabulary{"C++", "a.b"}), "C\\+\\+|a\\.b");
}

// A near miss needs a capital and a place inside a sentence, so "kubernetis" in lower case, at the
// start or after a colon stays. "Martn" is one edit from "martin" and two from "martine", and the
// closer entry wins. "Kubernetess", the entry with one more "s", is left although it is a single
// edit away.
TEST(Vocabulary, CorrectionExamples) {
    expect_corrections(
        {"Jean-Pierre Dupont", "Kubernetes", "Martin", "Martine"},
        {
            {"On déploie sur KUBERNETES demain", "On déploie sur Kubernetes demain"},
            {"Rendez-vous avec Jean-Pierre dupont", "Rendez-vous avec Jean-Pierre Dupont"},
            {"On déploie sur Kubernetis demain", "On déploie sur Kubernetes demain"},
            {"Avec Jean Pierre Dupond ce matin", "Avec Jean-Pierre Dupont ce matin"},
            {"Avec Martinne et Martn", "Avec Martine et Martin"},
            {"Avec Martine et Martin", "Avec Martine et Martin"},
            {"on déploie sur kubernetis demain", "on déploie sur kubernetis demain"},
            {"Kubernetis est prêt", "Kubernetis est prêt"},
            {"Il a dit: Kubernetis", "Il a dit: Kubernetis"},
            {"Les Kubernetess tournent", "Les Kubernetess tournent"},
            {"", ""},
        });
    expect_corrections({"Acme"}, {
                                     {"chez acme", "chez Acme"},
                                     {"chez Acmé", "chez Acmé"},
                                     {"chez Acne", "chez Acne"},
                                 });
    // Both entries match "acme" once case is ignored, and the first in the list decides the
    // spelling.
    expect_corrections({"ACME", "Acme"}, {{"chez acme", "chez ACME"}});
    // "La Morvan" has exactly the key "lamorvan" and is left. "Morvan" alone is then two edits
    // from it, which a key of 8 characters accepts, so only that word is replaced.
    expect_corrections({"Lamorvan"}, {{"J'ai vu La Morvan hier", "J'ai vu La Lamorvan hier"}});
}

// Part of an entry can itself be a near miss of the whole: "Vexa" is two edits from "vexajs",
// "Orvia" two from "orvia11" and "Arvelle" one from "larvelle". Correcting inside an entry already
// written could repeat its other part, as in "Vexa.js.js".
TEST(Vocabulary, EntriesAlreadyWrittenStayAsWritten) {
    // Entries with "." or "'" between their parts, or a later part without a capital.
    expect_corrections({"Vexa.js", "L'Arvelle", "Orvia 11"},
                       {
                           {"On lance Vexa.js demain", "On lance Vexa.js demain"},
                           {"on lance vexa.js demain", "on lance Vexa.js demain"},
                           {"Chez L'Arvelle ce soir", "Chez L'Arvelle ce soir"},
                           {"chez l'arvelle ce soir", "chez L'Arvelle ce soir"},
                           {"Avec Orvia 11 installé", "Avec Orvia 11 installé"},
                           {"avec orvia 11 installé", "avec Orvia 11 installé"},
                       });
}

// Two limits apply together, the number of edits and the difference in length. "Kubernetxyz"
// passes with two letters changed and one added, whereas "Kubrnts" has an accepted number of edits
// but is too short. A closing "»" does not open a sentence, while a straight quote counts as an
// opener because it looks the same on both sides.
TEST(Vocabulary, NearMissRules) {
    expect_corrections({"Kubernetes"},
                       {
                           // After each sentence opener the capital says nothing.
                           {"Fin. Kubernetis", "Fin. Kubernetis"},
                           {"Quoi ? Kubernetis", "Quoi ? Kubernetis"},
                           {"Oui ! Kubernetis", "Oui ! Kubernetis"},
                           {"dit \" Kubernetis", "dit \" Kubernetis"},
                           {"voir (Kubernetis)", "voir (Kubernetis)"},
                           {"dit « Kubernetis »", "dit « Kubernetis »"},
                           // Any other character before it does not open a sentence.
                           {"dit, Kubernetis", "dit, Kubernetes"},
                           {"dit » Kubernetis", "dit » Kubernetes"},
                           // Limit of 3 edits for a key of 10 characters.
                           {"sur Kubernetxyz", "sur Kubernetes"},
                           {"sur Kubrnts", "sur Kubrnts"},  // 3 edits, but 3 characters shorter
                           {"sur Kuberxyzws", "sur Kuberxyzws"},  // 4 edits
                       });
    // A key of 5 characters accepts one edit; 6 to 8 accept two.
    expect_corrections({"Dalia"}, {{"avec Dalie", "avec Dalia"}, {"avec Dolie", "avec Dolie"}});
    // The key has 7 characters: "mertina" is two edits away and accepted, "mortonu" is three away
    // and refused.
    expect_corrections({"Martine"},
                       {{"avec Mertina", "avec Martine"}, {"avec Mortonu", "avec Mortonu"}});
    // Windows stop at a token without a capital and at a gap that is not whitespace.
    expect_corrections({"Jean-Pierre Dupont"},
                       {
                           {"avec Jean pierre Dupond", "avec Jean pierre Dupond"},
                           {"avec Jean, Pierre Dupond", "avec Jean, Pierre Dupond"},
                           {"avec Jean-Pierre Dupond", "avec Jean-Pierre Dupont"},
                       });
    // Among equal distances the larger window wins; among equal windows the earlier entry.
    expect_corrections({"Mariee", "Marie Curie"}, {{"avec Marie Curia", "avec Marie Curie"}});
    // "burtin" is one edit from both keys, so the order of the list settles it.
    expect_corrections({"Bertin", "Bartin"}, {{"avec Burtin", "avec Bertin"}});
}

// "IA Lumova" gives "ialumova", two edits from "lumova" and within its limit, so without this rule
// the correction would swallow "IA". With "Lumovo" that window is three edits away and only the
// last word is replaced.
TEST(Vocabulary, AWordBeforeAnEntryAlreadyWrittenIsNoNearMiss) {
    expect_corrections(
        {"Lumova"},
        {
            {"J'utilise l'IA Lumova tous les jours.", "J'utilise l'IA Lumova tous les jours."},
            {"J'utilise l'IA Lumovo tous les jours.", "J'utilise l'IA Lumova tous les jours."},
        });
    expect_corrections({"Kubernetes"},
                       {{"On garde un plan B Kubernetes.", "On garde un plan B Kubernetes."}});
    // "Martin" is also one edit from "Martine", so a word that is already an entry must not be
    // drawn to its neighbour in the list.
    expect_corrections({"Martin", "Martine"}, {
                                                  {"Bonjour M Martine", "Bonjour M Martine"},
                                                  {"Bonjour M Martin", "Bonjour M Martin"},
                                              });
    // The second row shows that leaving written entries alone does not stop a correction across
    // three words.
    expect_corrections({"Jean-Pierre Dupont"},
                       {
                           {"avec M Jean-Pierre Dupont", "avec M Jean-Pierre Dupont"},
                           {"Avec Jean Pierre Dupond ce matin", "Avec Jean-Pierre Dupont ce matin"},
                       });
    // The window that is the entry's own key is left, then its last word is corrected.
    expect_corrections({"Lamorvan"}, {{"J'ai vu La Morvan hier", "J'ai vu La Lamorvan hier"}});
}

TEST(Vocabulary, EntriesThatBeginOrEndWithPunctuation) {
    // A regex word boundary needs a word character on one side, so it would not hold between "+"
    // and a space. What counts here is the character beside the entry: brackets, commas and spaces
    // let it match, but the "p" of "asp.net" and the "1" of "c++11" do not.
    expect_corrections({"C++", ".NET", "C#", "Node.js"},
                       {
                           {"on code en c++ et en .net", "on code en C++ et en .NET"},
                           {"(c++), c#.", "(C++), C#."},
                           {"NODE.JS et .Net Core", "Node.js et .NET Core"},
                           // Letters, digits or "_" beside: another word.
                           {"sur asp.net ou c++11", "sur asp.net ou c++11"},
                           {"abc# et x_.net", "abc# et x_.net"},
                       });
}

TEST(Vocabulary, EmptyVocabularyLeavesTheText) {
    EXPECT_EQ(correct_vocabulary("Avec Kubernetis demain", Vocabulary{}), "Avec Kubernetis demain");
    // Blank entries count as none, so this list behaves like the empty one.
    EXPECT_EQ(correct_vocabulary("Avec Kubernetis demain", Vocabulary{"", " "}),
              "Avec Kubernetis demain");
}

}  // namespace
}  // namespace lumova::dictation
