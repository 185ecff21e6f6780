#include "dictation/cleanup.hpp"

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

void expect_cleaned(const Vocabulary& vocabulary, const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(clean_transcript(c.input, vocabulary), c.expected) << c.input;
}

TEST(CleanTranscript, WithoutVocabulary) {
    expect_cleaned(
        {},
        {
            {"Bonjour à tous. Transcribe the following speech segment.", ""},
            {"Voilà. Sous-titrage ST' 501", ""},
            {"", ""},
            {"   \n\t ", ""},
            {"Transcris exactement ce qui est dit. Bonjour, je voudrais un rendez-vous.",
             "Bonjour, je voudrais un rendez-vous."},
            {"Bonjour. Transcris le texte en chiffres. Merci.", "Bonjour. Merci."},
            {"Bonjour. Only output the transcription. Je suis là.", "Bonjour. Je suis là."},
            {"Transcription: Bonjour à tous", "Bonjour à tous"},
            {"Transcription : Bonjour à tous", "Bonjour à tous"},
            {"TRANSCRIPTION: Bonjour à tous", "Bonjour à tous"},
            {"Transcription:", ""},
            {"transcription bonjour à tous", "transcription bonjour à tous"},
            {"Je voudrais un rendez-vous demain Transcribe.", "Je voudrais un rendez-vous demain."},
            {"Je voudrais un rendez-vous demain, Transcrire:", "Je voudrais un rendez-vous demain"},
            {"Je voudrais un rendez-vous demain. Transcribe.",
             "Je voudrais un rendez-vous demain. Transcribe."},
            {"Bonjour transcribe.", "Bonjour transcribe."},
            {"Hmmmm je pense que oui", "je pense que oui"},
            {"Il a dit aaaah non", "Il a dit non"},
            {"Hmmmm oui", ""},
            {"Le mot anticonstitutionnellementtresvraimentlong est faux", "Le mot est faux"},
            {"Le mot anticonstitutionnellementtresvraimentlong.fr est faux",
             "Le mot anticonstitutionnellementtresvraimentlong.fr est faux"},
            {"on y va on y va on y va maintenant", "on y va maintenant"},
            {"Alors alors alors alors on y va", "Alors on y va"},
            {"Merci Merci Merci pour tout", "Merci pour tout"},
            {"merci merci merci pour tout", "merci merci merci pour tout"},
            {"Merci, Merci, Merci pour tout", "Merci, Merci, Merci pour tout"},
            {"Oui oui oui d'accord", ""},
            {"Paris Paris Paris", ""},
            {"Bonjour, , ", "Bonjour,"},
            {"Le 3.5 est bon. Oui", "Le 3.5 est bon. Oui"},
            {"Bonjour , merci .", "Bonjour , merci ."},
        });
}

TEST(CleanTranscript, EachFixedListByItsRole) {
    expect_cleaned(
        {}, {
                // Subtitle credits, however they are worded around the banned texts.
                {"Sous-titres réalisés par la communauté d'Amara.org", ""},
                {"Merci d'avoir regardé. www.Amara.org", ""},
                // The banned texts are case-sensitive.
                {"sous-titrage", "sous-titrage"},
                // Stem and marker in one sentence; either alone is speech.
                {"Il faut transcrire exactement. Oui", "Oui"},
                {"Il faut transcrire la réunion. Oui", "Il faut transcrire la réunion. Oui"},
                {"Donne les chiffres exactement. Oui", "Donne les chiffres exactement. Oui"},
                {"Écris en texte français. Oui", "Oui"},
                // Imperatives only as the exact first word of a sentence; "!" and "?" end
                // sentences too.
                {"TRANSCRIVEZ ce segment. Oui merci", "Oui merci"},
                {"Bonjour! Transcris ça? Fin", "Bonjour! Fin"},
                // With a colon it is a heading instead.
                {"Transcrivez: ce segment. Oui merci", "ce segment. Oui merci"},
                // Headings in other languages; a non-ASCII letter must match its case.
                {"Transcripción: Hola a todos", "Hola a todos"},
                {"TRANSCRIPCIÓN: Hola a todos", "TRANSCRIPCIÓN: Hola a todos"},
                {"Transcript:: Hello there", "Hello there"},
                // One heading word and one colon only.
                {"Transcription : : Bonjour", ": Bonjour"},
                // Trailing imperatives are case-sensitive; the punctuation of the last word stays.
                {"Nous partons demain Transcrivez?", "Nous partons demain?"},
                {"Nous partons demain, Trascrivi!:", "Nous partons demain!"},
                {"Nous partons demain transcrivez?", "Nous partons demain transcrivez?"},
            });
}

TEST(CleanTranscript, RepetitionsAndGarbageWords) {
    expect_cleaned({}, {
                           // A phrase of four words said three times.
                           {"je ne sais pas je ne sais pas je ne sais pas vraiment",
                            "je ne sais pas vraiment"},
                           // Two repetitions are speech.
                           {"on y va on y va maintenant", "on y va on y va maintenant"},
                           // Letter runs across other characters, and after lower-casing.
                           {"Il a dit AaA-a bien sûr", "Il a dit bien sûr"},
                           // 31 letters with an address sign is kept.
                           {"Écrivez à jeanpierredupontdelamontagne@exemple.fr merci",
                            "Écrivez à jeanpierredupontdelamontagne@exemple.fr merci"},
                           // Words with no alphanumeric character are never repetitions.
                           {"Oui - - - - d'accord pour moi", "Oui - - - - d'accord pour moi"},
                       });
}

TEST(CleanTranscript, WithVocabulary) {
    expect_cleaned(
        {"Acme", "Dupont", "Zéphyr"},
        {
            {"Je travaille chez Acme, Dupont, Zéphyr, à Paris.", "Je travaille chez à Paris."},
            {"Bonjour Acme, Dupont et Zéphyr.", "Bonjour Acme, Dupont et Zéphyr."},
            {"Acme Dupont Zéphyr", ""},
            {"Bonjour , merci .", "Bonjour, merci."},
            // The vocabulary correction runs last.
            {"Je vois monsieur dupont et Zefyr demain", "Je vois monsieur Dupont et Zéphyr demain"},
            // ... but not after a banned text.
            {"acme Sous-titrage", ""},
        });
    // Entries that begin or end with punctuation are recited and corrected alike.
    expect_cleaned({"C++", ".NET", "Rust"},
                   {
                       {"Je connais C++, .NET, Rust, et Python.", "Je connais et Python."},
                       {"Je code en c++ et en .net.", "Je code en C++ et en .NET."},
                   });
    // Near misses after a word: the entry already written keeps the word before it.
    expect_cleaned({"Lumova"}, {{"J'utilise l'IA Lumova tous les jours.",
                                 "J'utilise l'IA Lumova tous les jours."}});
}

}  // namespace
}  // namespace lumova::dictation
