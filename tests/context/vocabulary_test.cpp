/*
 * Follows a word from a text to the vocabulary list. vocabulary_candidates picks the words out of
 * a text, learn_vocabulary adds them to the counts in the context file, and build_vocabulary
 * merges those counts with the words of the sheet. rebuild_vocabulary does that merge from the
 * file and publishes the result, which current_vocabulary returns. Learning alone changes the file
 * and not the published list, so a rebuild must follow before a new word shows up.
 */
#include "context/vocabulary.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "context/json_map.hpp"
#include "context/store.hpp"
#include "temp_dir.hpp"

namespace lumova::context {
namespace {

using testing::TempDir;
using Json = nlohmann::ordered_json;
using Words = std::set<std::string>;
using List = std::vector<std::string>;

// A capitalized word counts when it is not the first of a sentence or line, where the capital says
// nothing: "Paris est loin." gives no word, "vu à Lyon" gives Lyon. A first word still counts when
// it holds further capitals, like SNCF or B2B. Words starting in lower case, like iPhone, and stop
// words are left out. A closing apostrophe is cut off while one inside the word stays, as in
// Acme’s. Accented capitals work like the others.
TEST(VocabularyCandidates, Table) {
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"Paris est loin.", {}},
        {"Réunion avec Acme demain.", {"Acme"}},
        {"SNCF en grève.", {"SNCF"}},
        {"J'ai un iPhone et un compte eBay.", {}},
        {"On part au Mans. Le Mans est loin.", {"Mans"}},
        {"Nous allons au Le Mans demain", {"Mans"}},  // "Le" is a stop word
        {"Bonjour Paul, merci.", {"Paul"}},
        {"Je dis Bonjour à Paul", {"Paul"}},
        {"Voir Acme, Acme et encore Acme, puis Acme et Acme.", {"Acme"}},
        {"Une offre B2B pour les PME.", {"B2B", "PME"}},
        {"B2B en tête", {"B2B"}},
        {"On se voit au Rendez-vous de Paris", {"Rendez-vous", "Paris"}},
        {"Le dossier de J’. Fin", {"J"}},
        {"Chez Acme’ demain", {"Acme"}},
        {"Vu chez Acme’s demain", {"Acme’s"}},
        {"Ligne un\nParis est loin\nvu à Lyon", {"Lyon"}},
        {"Vraiment ? Oui Paris! Et Lyon", {"Paris", "Lyon"}},
        {"Avec A et B", {}},  // one letter only
        {"Le TVA est dû", {"TVA"}},
        {"Voir Cordialement et Monsieur Dupont", {"Dupont"}},
        {"Éric viendra avec Élodie", {"Élodie"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(vocabulary_candidates(c.text), c.words) << c.text;
    // Pins the size of the stop word list, so adding or removing a word there means changing this
    // number too.
    EXPECT_EQ(learned_stop_words.size(), 24u);
}

// The count is the number of texts that contain a word, not the number of times it occurs: three
// Acme in one text give 1, and the next text brings it to 2.
TEST(LearnVocabulary, CountsOncePerTextAndCreatesTheFile) {
    TempDir dir;
    auto file = dir.file();
    EXPECT_FALSE(load_context(file));
    EXPECT_TRUE(rebuild_vocabulary(file).empty());
    learn_vocabulary(file, "Paris est loin.");  // no candidate: the file is not written
    EXPECT_FALSE(std::filesystem::exists(file));
    learn_vocabulary(file, "Réunion avec Acme, Acme et Acme demain. Voir SNCF.");
    ASSERT_TRUE(std::filesystem::exists(file));
    Json stored = Json::parse(testing::read_all(file));
    EXPECT_EQ(stored, Json::parse(R"({"learned":{"Acme":1,"SNCF":1}})"));
    learn_vocabulary(file, "Encore Acme.");
    EXPECT_EQ(read_learned(file), (WordCounts{{"Acme", 2}, {"SNCF", 1}}));
}

// One bad count makes the whole map unreadable, and the next learning starts again from an empty
// one. Counts are unsigned 32-bit: 4294967296 is one too many, while 4294967295 and 0 are both
// accepted.
TEST(LearnVocabulary, UnreadableCountsAreReplaced) {
    const std::string files[] = {
        R"({"learned":[1,2]})",        R"({"learned":{"Acme":-1}})",
        R"({"learned":{"Acme":1.5}})", R"({"learned":{"Acme":4294967296}})",
        R"({"learned":{"Acme":"3"}})",
    };
    for (const std::string& content : files) {
        TempDir dir;
        auto file = dir.write(content);
        EXPECT_TRUE(read_learned(file).empty()) << content;
        learn_vocabulary(file, "Chez Zorglub demain");
        EXPECT_EQ(read_learned(file), (WordCounts{{"Zorglub", 1}})) << content;
    }
    TempDir dir;
    auto file = dir.write(R"({"learned":{"Acme":4294967295,"Big":0}})");
    EXPECT_EQ(read_learned(file), (WordCounts{{"Acme", 4294967295u}, {"Big", 0}}));
    // One more would wrap the counter round to 0, so a full count stays where it is.
    learn_vocabulary(file, "Chez Acme demain");
    EXPECT_EQ(read_learned(file)["Acme"], 4294967295u);  // saturates
}

// The seed fills all 200 places, so adding Alpha makes 201 and one word must go. W000, W001, W002
// and Alpha itself all have count 1; the last of them in byte order is W002.
TEST(LearnVocabulary, KeepsTwoHundredEntries) {
    TempDir dir;
    WordCounts seed;
    char name[8];
    for (int i = 0; i < 200; ++i) {
        std::snprintf(name, sizeof name, "W%03d", i);
        seed[name] = i < 3 ? 1 : 5;  // W000, W001, W002 share the lowest count
    }
    Json content = Json::object();
    content["learned"] = map_to_json(seed);
    auto file = dir.write(content.dump());
    learn_vocabulary(file, "Chez Alpha demain");
    WordCounts counts = read_learned(file);
    EXPECT_EQ(counts.size(), 200u);
    EXPECT_TRUE(counts.contains("Alpha"));
    EXPECT_TRUE(counts.contains("W000"));
    EXPECT_TRUE(counts.contains("W001"));
    EXPECT_FALSE(counts.contains("W002"));  // lowest count, last in byte order
    // The stored object is in byte order of the words.
    Json stored = Json::parse(testing::read_all(file))["learned"];
    std::string previous;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        EXPECT_LT(previous, it.key());
        previous = it.key();
    }
}

TEST(BuildVocabulary, Table) {
    // S100 to S144. The list stops at 40 words, so S100 to S139 fill it and no learned word gets
    // in, not even one counted 50 times.
    List sheet45;
    for (int i = 0; i < 45; ++i) sheet45.push_back("S" + std::to_string(100 + i));
    List sheet10;
    // S9 down to S0, deliberately unsorted, to show that the words of the sheet keep their own
    // order.
    for (int i = 0; i < 10; ++i) sheet10.push_back("S" + std::to_string(9 - i));  // reader order
    WordCounts many;
    // L100 to L134 have counts 3 to 37. All 35 qualify, but ten sheet words leave only 30 places.
    for (int i = 0; i < 35; ++i) many["L" + std::to_string(100 + i)] = 3 + i;  // L134 most frequent
    struct Case {
        const char* why;
        List sheet;
        WordCounts learned;
        List expected;
    };
    List first40(sheet45.begin(), sheet45.begin() + 40);
    List ten_and_thirty = sheet10;
    // Takes L134 down to L105, the 30 highest counts (37 to 8). L100 to L104 are the ones left
    // out.
    for (int i = 34; i >= 5; --i) ten_and_thirty.push_back("L" + std::to_string(100 + i));
    // Counts decide which learned words enter, but the chosen ones are listed in byte order. The
    // sort starts after the ten sheet words so as not to move them.
    std::sort(ten_and_thirty.begin() + 10, ten_and_thirty.end());
    const Case cases[] = {
        {"learned only, byte order",
         {},
         {{"Zeta", 9}, {"Alpha", 3}, {"Mid", 5}},
         {"Alpha", "Mid", "Zeta"}},
        {"counts below 3 stay out", {}, {{"Acme", 2}, {"Big", 3}}, {"Big"}},
        {"sheet of 45 words", sheet45, {{"S141", 50}, {"New", 9}}, first40},
        {"sheet of 10 words then 30 learned", sheet10, many, ten_and_thirty},
        {"exact comparison", {"Acme"}, {{"ACME", 4}, {"Acme", 9}}, {"Acme", "ACME"}},
        {"sheet order kept", {"Zorg", "Acme"}, {{"Beta", 3}}, {"Zorg", "Acme", "Beta"}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_vocabulary(c.sheet, c.learned), c.expected) << c.why;
}

TEST(RebuildVocabulary, FromTheStoreAndIntoTheList) {
    TempDir dir;
    auto file = dir.write(
        R"({"sheet":{"text":"Fiche","words":["Acme","TVA"]},"learned":{"Zorglub":3,"Acme":8,"Rare":1}})");
    // Acme is in both sources and appears once, at its place in the sheet. Rare has been counted
    // once, under the 3 needed.
    List list = rebuild_vocabulary(file);
    EXPECT_EQ(list, (List{"Acme", "TVA", "Zorglub"}));
    EXPECT_EQ(current_vocabulary(), list);

    // A word counted twice is not in the list; its third text brings it in at the next rebuild.
    learn_vocabulary(file, "Vu chez Rare hier");
    EXPECT_EQ(rebuild_vocabulary(file), (List{"Acme", "TVA", "Zorglub"}));
    learn_vocabulary(file, "Vu chez Rare hier");
    // The count has now reached 3, yet the published list stays the same until the rebuild on the
    // next line.
    EXPECT_EQ(current_vocabulary(), (List{"Acme", "TVA", "Zorglub"}));
    EXPECT_EQ(rebuild_vocabulary(file), (List{"Acme", "TVA", "Rare", "Zorglub"}));

    // An unreadable sheet gives no sheet words.
    TempDir other;
    // Here words is a string instead of a list, so the sheet is dropped as a whole while the
    // learned words are still used.
    auto broken = other.write(R"({"sheet":{"words":"Acme"},"learned":{"Zorglub":3}})");
    EXPECT_EQ(rebuild_vocabulary(broken), (List{"Zorglub"}));
}

// Learning reads the file, adds to the counts and writes it back. If two threads interleaved those
// steps, one would overwrite the other's additions and the totals would fall short. The file does
// not exist at the start, so its creation is contested too.
TEST(LearnVocabulary, ConcurrentLearnersLoseNothing) {
    TempDir dir;
    auto file = dir.file();
    constexpr int kTexts = 20;
    auto learner = [&](std::string prefix) {
        // The remainder spreads 20 texts over four words, five each, while Commun is in every text
        // of both threads and must reach 40.
        for (int i = 0; i < kTexts; ++i)
            learn_vocabulary(file, "Chez " + prefix + std::to_string(i % 4) + " et Commun demain");
    };
    std::thread a(learner, "Alpha");
    std::thread b(learner, "Beta");
    // Both threads must have finished before the counts are read, or the totals would be partial.
    a.join();
    b.join();
    WordCounts counts = read_learned(file);
    EXPECT_EQ(counts["Commun"], 2u * kTexts);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(counts["Alpha" + std::to_string(i)], kTexts / 4u);
        EXPECT_EQ(counts["Beta" + std::to_string(i)], kTexts / 4u);
    }
}

// Keys come out in byte order whatever order they were given in: "A" is 0x41, "b" is 0x62, and "é"
// starts with 0xC3 in UTF-8, after all ASCII letters.
TEST(MapToJson, KeyOrder) {
    Json json = map_to_json({{"b", 2}, {"A", 1}, {"é", 3}});
    EXPECT_EQ(json.dump(), R"({"A":1,"b":2,"é":3})");
    // An empty map must still give an object, because a Json value that was never filled would be
    // written as null.
    EXPECT_EQ(map_to_json({}).dump(), "{}");
}

}  // namespace
}  // namespace lumova::context
