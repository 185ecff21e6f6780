/*
 * Checks the translation of French texts into the seven other UI languages. The French text is
 * itself the key: a table maps it to the other language, and a text without an entry comes back as
 * it was given. The tests go from the tables (keys, order, placeholders, JSON layout) to the
 * lookup and the filling of placeholders, then to the practice letters, which the tables hold
 * under the French letter as key. Files of the source tree are read at run time, and the key list
 * and letters among them must agree with what is built into the program.
 */
#include "i18n/translate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/embedded.hpp"
#include "i18n/language.hpp"
#include "i18n/practice.hpp"
#include "i18n/translation_table.hpp"
#include "i18n/ui_language_guard.hpp"
#include "util/regex.hpp"

namespace lumova::i18n {
namespace {

using testing::UiLanguageGuard;

// Taken during static initialisation, before any test changes the language.
const std::string initial_language(ui_language());
// Translating here requires translate to work before main runs. French being the key language, the
// expected result is the key itself.
const std::string initial_translation(translate("Quitter lumova"));

// Every language after French, in the order of the embedded documents.
constexpr auto translated_codes = std::span(supported_codes).subspan<1>();

// Binary mode keeps the bytes as they are on disk, which the exact comparisons below rely on. A
// file that cannot be opened gives an empty string and no error; a JSON parse of that then throws,
// and a comparison fails.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The order of the list counts: the tables are compared with it position by position, and one test
// picks a key by its index.
std::vector<std::string> french_keys() {
    auto json = nlohmann::json::parse(read_file(LUMOVA_SOURCE_DIR "/tests/i18n/french_keys.json"));
    return json.get<std::vector<std::string>>();
}

// Counts each placeholder with its braces: "{a} et {a}, {b}" gives {a} twice and {b} once.
// Comparing two such maps lets a translation move its placeholders but not drop, repeat or rename
// one.
std::map<std::string, int> placeholders(std::string_view text) {
    // Static, so that the pattern is compiled once; the function runs twice for each key of each
    // table.
    static const util::Regex pattern(R"(\{[^{}]*\})");
    std::map<std::string, int> found;
    pattern.for_each(text, [&](const util::Match& m) {
        ++found[std::string(m.str())];
        return true;
    });
    return found;
}

TEST(TranslationTables, StartsInFrenchBeforeAnyLanguageIsSet) {
    EXPECT_EQ(initial_language, "fr");
    EXPECT_EQ(initial_translation, "Quitter lumova");
}

TEST(TranslationTables, EveryTableHasTheFrenchKeysInOrderWithTheirPlaceholders) {
    const auto keys = french_keys();
    // The count is pinned, so adding or removing a key means changing this number along with
    // french_keys.json and every table.
    ASSERT_EQ(keys.size(), 277u);
    // The index serves both the documents and translated_codes, so the two must keep the same
    // order or a failure is reported under the wrong language.
    for (std::size_t i = 0; i < embedded::translation_documents.size(); ++i) {
        SCOPED_TRACE(translated_codes[i]);
        const auto table = TranslationTable::parse(embedded::translation_documents[i]);
        ASSERT_EQ(table.keys().size(), keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            // One key too many or too few shifts all that follow, so the test stops at the first
            // mismatch; the remaining languages are then not checked.
            ASSERT_EQ(table.keys()[k], keys[k]) << "key " << k;
            const std::string* value = table.find(keys[k]);
            ASSERT_NE(value, nullptr);
            EXPECT_FALSE(value->empty()) << keys[k];
            EXPECT_EQ(placeholders(*value), placeholders(keys[k])) << keys[k] << " → " << *value;
        }
    }
}

TEST(TranslationTables, DocumentsAreWrittenWithTwoSpaceIndentAndAFinalLineBreak) {
    for (auto code : translated_codes) {
        SCOPED_TRACE(code);
        const std::string text =
            read_file(std::string(LUMOVA_SOURCE_DIR "/data/i18n/") + std::string(code) + ".json");
        const auto json = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(text, json.dump(2) + "\n");
    }
}

// The flag says whether the document is readable. A single bad part empties the whole table: with
// "c" set to null, the good pair "a" is lost as well. Blanks and line breaks may follow the
// object, but other text may not, and a byte that is not valid UTF-8 makes the document
// unreadable.
TEST(TranslationTables, DocumentsThatAreNotObjectsOfTextsGiveEmptyTables) {
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"a": "b"})", true},
        {"{\"a\": \"b\"}\n\r\t ", true},
        {R"({"a": "b"} x)", false},
        {R"({"a": "b"}{})", false},
        {R"({"a": 1})", false},
        {R"({"a": "b", "c": null})", false},
        {R"(["a", "b"])", false},
        {R"("a")", false},
        {"", false},
        {"{\"a\": \"b\"", false},
        {"{\"a\": \"\xff\"}", false},
    };
    for (const auto& [document, readable] : cases) {
        SCOPED_TRACE(document);
        const auto table = TranslationTable::parse(document);
        EXPECT_EQ(!table.empty(), readable);
        if (readable) {
            ASSERT_NE(table.find("a"), nullptr);
            EXPECT_EQ(*table.find("a"), "b");
        }
    }
    // The raw string holds a backslash and an n; the lookup uses a real line break, so escapes
    // must be decoded in keys as well as in values.
    const auto escaped = TranslationTable::parse(R"({"ligne\nsuite": "line\nnext"})");
    ASSERT_NE(escaped.find("ligne\nsuite"), nullptr);
    EXPECT_EQ(*escaped.find("ligne\nsuite"), "line\nnext");
}

// The position in translations is the position in translated_codes, so a column out of place is
// compared with another language.
struct Row {
    std::string_view key;
    std::array<std::string_view, 7> translations;  // en de es it nl pt pl
};

// The nine rows are looked up in seven languages each. translate leaves placeholders unfilled, so
// they appear in the expected texts, sometimes at another place than in the key.
TEST(Translate, GivesTheTellingRowsInEveryLanguage) {
    const Row rows[] = {
        {"Ouvrir lumova",
         {"Open lumova", "lumova öffnen", "Abrir lumova", "Apri lumova", "lumova openen",
          "Abrir o lumova", "Otwórz lumova"}},
        {"Lancer à l'ouverture de session",
         {"Launch at login", "Bei der Anmeldung starten", "Abrir al iniciar sesión",
          "Avvia all'accesso", "Starten bij aanmelden", "Abrir ao iniciar sessão",
          "Uruchamiaj po zalogowaniu"}},
        {"Quitter lumova",
         {"Quit lumova", "lumova beenden", "Salir de lumova", "Esci da lumova", "lumova afsluiten",
          "Sair do lumova", "Zamknij lumova"}},
        {"Erreur du serveur ({status}).",
         {"Server error ({status}).", "Serverfehler ({status}).", "Error del servidor ({status}).",
          "Errore del server ({status}).", "Serverfout ({status}).", "Erro do servidor ({status}).",
          "Błąd serwera ({status})."}},
        {"le {date} est un {weekday}",
         {"{date} is a {weekday}", "der {date} ist ein {weekday}", "el {date} es {weekday}",
          "il {date} è {weekday}", "{date} is een {weekday}", "{date} é {weekday}",
          "{date} to {weekday}"}},
        {"{count} messages",
         {"{count} messages", "{count} Nachrichten", "{count} mensajes", "{count} messaggi",
          "{count} berichten", "{count} mensagens", "wiadomości: {count}"}},
        {"environ {n} min",
         {"about {n} min", "etwa {n} Min.", "unos {n} min", "circa {n} min", "ongeveer {n} min",
          "cerca de {n} min", "około {n} min"}},
        {"anglais", {"English", "Englisch", "inglés", "inglese", "Engels", "inglês", "angielsku"}},
        {"français",
         {"French", "Französisch", "francés", "francese", "Frans", "francês", "francusku"}},
    };
    for (const auto& row : rows)
        for (std::size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(translated_codes[i]);
            UiLanguageGuard guard(translated_codes[i]);
            EXPECT_EQ(translate(row.key), row.translations[i]) << row.key;
        }
}

TEST(Translate, FrenchAndUnknownTextsComeBackUnchanged) {
    const std::string unknown = "Un texte qui n'est pas une clé.";
    {
        UiLanguageGuard guard("fr");
        // The key is a string of its own, so its address differs from that of an equal text stored
        // in a table. The equal pointers below show that the result is a view of the argument and
        // is valid only as long as the argument lives.
        const std::string key = "Quitter lumova";
        auto result = translate(key);
        EXPECT_EQ(result.data(), key.data());  // the caller's own text, not a copy
    }
    {
        UiLanguageGuard guard("de");
        EXPECT_EQ(translate("Quitter lumova"), "lumova beenden");
        auto result = translate(unknown);
        EXPECT_EQ(result.data(), unknown.data());
        // Keys are matched byte for byte: another letter case or a trailing blank is no key.
        EXPECT_EQ(translate("quitter lumova"), "quitter lumova");
        EXPECT_EQ(translate("Quitter lumova "), "Quitter lumova ");
        EXPECT_EQ(translate(""), "");
    }
}

// Where translate falls back to the text it was given, this lookup answers nullopt: for French,
// which has no table, for an unknown code and for a missing key.
TEST(Translate, LooksUpOneLanguageWhateverTheUiLanguage) {
    UiLanguageGuard guard("fr");
    EXPECT_EQ(lookup_translation("pl", "Quitter lumova"), "Zamknij lumova");
    EXPECT_EQ(lookup_translation("fr", "Quitter lumova"), std::nullopt);
    EXPECT_EQ(lookup_translation("xx", "Quitter lumova"), std::nullopt);
    EXPECT_EQ(lookup_translation("en", "pas une clé"), std::nullopt);
}

// The text is translated first, then each pair is applied in turn to the result of the one before,
// so the order of the pairs can change the outcome.
TEST(TranslateWithArgs, FillsPlaceholdersPairAfterPair) {
    UiLanguageGuard guard("en");
    EXPECT_EQ(translate_with_args("Erreur du serveur ({status}).", {{"status", "503"}}),
              "Server error (503).");
    // Every occurrence is filled; a placeholder without a pair keeps its braces.
    EXPECT_EQ(translate_with_args("{a} et {a}, {b}", {{"a", "1"}}), "1 et 1, {b}");
    // A value holding a later pair's placeholder is filled by that pair.
    EXPECT_EQ(translate_with_args("{a} puis {b}", {{"a", "<{b}>"}, {"b", "x"}}), "<x> puis x");
    // An earlier pair does not see placeholders that only a later value brings.
    EXPECT_EQ(translate_with_args("{b}", {{"a", "1"}, {"b", "{a}"}}), "{a}");
    // A pair whose placeholder is absent changes nothing.
    EXPECT_EQ(translate_with_args("Quitter lumova", {{"x", "y"}}), "Quit lumova");
    EXPECT_EQ(translate_with_args("{count} {kind}", {}), "{count} {kind}");
    // Placeholders are replaced without overlap, left to right.
    EXPECT_EQ(translate_with_args("{aa}{a}", {{"a", "1"}}), "{aa}1");
    // The values are put in as they are and not translated: "devis" stays French in the English
    // sentence.
    EXPECT_EQ(
        translate_with_args("Comparer les {count} {kind}", {{"count", "3"}, {"kind", "devis"}}),
        "Compare the 3 devis");
}

TEST(TranslateWithArgs, MovesPlaceholdersWithTheTranslation) {
    UiLanguageGuard guard("pl");
    // The arguments may also come from a named array instead of a braced list.
    const TranslationArg args[] = {{"count", "12"}};
    EXPECT_EQ(translate_with_args("{count} messages", args), "wiadomości: 12");
}

// One thread switches between "de" and "en" while all four translate. A result must be one
// complete text, and it is read after the language may have changed again, so it has to outlast
// the switch.
TEST(Translate, IsSafeFromManyThreadsWhileTheLanguageChanges) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                if (t == 0) set_ui_language(i % 2 ? "en" : "de");
                auto text = translate("Quitter lumova");
                EXPECT_TRUE(text == "Quit lumova" || text == "lumova beenden" ||
                            text == "Quitter lumova")
                    << text;
            }
        });
    for (auto& thread : threads) thread.join();
    // No guard is held here, so French is set by hand. This must follow the joins, or the
    // switching thread could still change the language afterwards.
    set_ui_language("fr");
}

TEST(PracticeLetter, FrenchLetterHasItsLayout) {
    const auto letter = practice_letter("fr");
    // The size counts bytes of UTF-8, so an accented letter adds more than one.
    EXPECT_EQ(letter.size(), 314u);
    EXPECT_EQ(letter.find('\r'), std::string_view::npos);
    EXPECT_NE(letter.back(), '\n');
    EXPECT_TRUE(letter.starts_with("Bonjour Madame "));
    EXPECT_NE(letter.find("lundi 16 novembre"), std::string_view::npos);
    // The missing hyphen is part of the expected letter; "Pourriez-vous" would fail here.
    EXPECT_NE(letter.find("Pourriez vous"), std::string_view::npos);
    // Greeting, two paragraphs, closing: three blank lines between four blocks.
    std::size_t blocks = 0;
    // The search resumes after both line breaks of a match, so a run of three counts once and a
    // run of four counts twice.
    for (std::size_t at = letter.find("\n\n"); at != std::string_view::npos;
         at = letter.find("\n\n", at + 2))
        ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(practice_letter("xx"), letter);
    // The letter is also a translation key, at index 245. Inserting or removing a key before it
    // means changing this index.
    EXPECT_EQ(french_keys()[245], std::string(letter));
}

// Each letter exists in three places that must agree byte for byte: practice_letter, the
// language's table and the text file on disk. As the French letter is the key, a change to it has
// to be made in every table too.
TEST(PracticeLetter, EachLanguageHasItsOwnLetterUnderTheFrenchKey) {
    const auto french = practice_letter("fr");
    for (auto code : translated_codes) {
        SCOPED_TRACE(code);
        const auto letter = practice_letter(code);
        EXPECT_NE(letter, french);
        EXPECT_EQ(letter.find('\r'), std::string_view::npos);
        EXPECT_NE(letter.back(), '\n');
        EXPECT_EQ(lookup_translation(code, french), letter);
        const std::string on_disk = read_file(std::string(LUMOVA_SOURCE_DIR "/data/practice/") +
                                              std::string(code) + ".txt");
        EXPECT_EQ(on_disk, letter);
        UiLanguageGuard guard(code);
        EXPECT_EQ(translate(french), letter);
    }
}

}  // namespace
}  // namespace lumova::i18n
