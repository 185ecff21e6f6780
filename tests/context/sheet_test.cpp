/*
 * Checks how the sheet travels between JSON and the context file. read_sheet and sheet_to_json
 * convert a parsed value, sheet_has_duplicate_key looks at the raw text, and load_context,
 * store_sheet and delete_sheet work on the file itself. The same file also holds the learned word
 * counts, so several tests check that changing or losing the sheet leaves them alone. File tests
 * each make their own folder, while the reading flag and the error belong to the whole process and
 * must be left cleared.
 */
#include "context/sheet.hpp"

#include <gtest/gtest.h>

#include "context/reading_state.hpp"
#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "temp_dir.hpp"

namespace lumova::context {
namespace {

using testing::TempDir;
using Json = nlohmann::ordered_json;

// A missing member takes its default and an unknown one is ignored, but a member of the wrong
// type, null included, makes the whole sheet unreadable. An array is read by position in the order
// text, pages, readAtMs, sites, words: a short one leaves the rest at defaults, and a sixth
// element is refused.
TEST(SheetReading, Values) {
    struct Case {
        std::string json;
        std::optional<Sheet> sheet;
    };
    const Sheet full{"Acme vend", 3, 1700000000000, {"https://acme.fr"}, {"Acme", "TVA"}};
    // The largest pages value is 2^64 - 1. One more no longer fits an integer, so the parser
    // yields a floating-point number, which is refused just like 3.0.
    const Case cases[] = {
        {R"({"text":"Acme vend","pages":3,"readAtMs":1700000000000,"sites":["https://acme.fr"],
             "words":["Acme","TVA"]})",
         full},
        {R"({})", Sheet{}},
        {R"({"text":"x","other":[1,{"a":null}]})", Sheet{"x", 0, 0, {}, {}}},
        {R"({"pages":18446744073709551615})", Sheet{"", 18446744073709551615ull, 0, {}, {}}},
        {R"({"pages":18446744073709551616})", std::nullopt},
        {R"({"pages":-1})", std::nullopt},
        {R"({"pages":3.0})", std::nullopt},
        {R"({"pages":"3"})", std::nullopt},
        {R"({"readAtMs":1.5})", std::nullopt},
        {R"({"text":3})", std::nullopt},
        {R"({"text":null})", std::nullopt},
        {R"({"sites":"https://acme.fr"})", std::nullopt},
        {R"({"words":["a",1]})", std::nullopt},
        {R"({"words":null})", std::nullopt},
        {R"(["Acme vend",3,1700000000000,["https://acme.fr"],["Acme","TVA"]])", full},
        {R"(["Acme vend",3])", Sheet{"Acme vend", 3, 0, {}, {}}},
        {R"([])", Sheet{}},
        {R"(["a",1,2,[],[],"extra"])", std::nullopt},
        {R"([3])", std::nullopt},
        {R"("Acme")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(12)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_sheet(Json::parse(c.json)), c.sheet) << c.json;
}

// ordered_json keeps insertion order, so the keys collected here are in the order in which they
// would be written to the file.
TEST(SheetReading, RoundTrip) {
    const Sheet sheet{"Texte", 7, 42, {"a.fr", "b.fr"}, {"Mot"}};
    Json json = sheet_to_json(sheet);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "pages", "readAtMs", "sites", "words"}));
    EXPECT_EQ(read_sheet(json), sheet);
}

// A parsed object holds each key once, so a repetition can only be seen in the text. It counts
// when the sheet key itself is repeated or when a key is repeated at any depth inside the sheet.
// Repeats under learned do not count, even of a key called "sheet", and two objects in one array
// may share a key. Truncated text gives false and is left to the parser.
TEST(SheetDuplicates, TextScan) {
    struct Case {
        std::string json;
        bool duplicate;
    };
    const Case cases[] = {
        {R"({"sheet":{"text":"a","text":"b"}})", true},
        {R"({"sheet":{"text":"a"},"sheet":{"text":"b"}})", true},
        {R"({"sheet":{"sites":[{"a":1,"a":2}]}})", true},
        {R"({"learned":{"Acme":1,"Acme":2},"sheet":{"text":"a"}})", false},
        {R"({"sheet":{"text":"a"},"learned":{"sheet":1,"sheet":2}})", false},
        {R"({"sheet":{"text":"a","pages":1}})", false},
        {R"({"sheet":[{"x":1},{"x":2}]})", false},
        {R"({"sheet":)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(sheet_has_duplicate_key(c.json), c.duplicate) << c.json;
}

// Whatever the reason, an unreadable sheet looks the same to the caller as an absent one: no value
// and no exception, even when the file is not JSON. Repeated keys under learned do not stop the
// sheet from loading.
TEST(LoadContext, FromTheFile) {
    struct Case {
        std::string file;
        bool sheet;
    };
    const Case cases[] = {
        {R"({"sheet":{"text":"Acme","pages":2}})", true},
        {R"({"sheet":["Acme",2]})", true},
        {R"({"sheet":{"text":"Acme","text":"Autre"}})", false},
        {R"({"sheet":{"text":"Acme"},"sheet":{"text":"Autre"}})", false},
        {R"({"learned":{"Acme":3,"Acme":4},"sheet":{"text":"Acme"}})", true},
        {R"({"sheet":{"text":"Acme","pages":-2}})", false},
        {R"({"learned":{}})", false},
        {R"({})", false},
        {"not json at all", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto file = dir.write(c.file);
        EXPECT_EQ(load_context(file).has_value(), c.sheet) << c.file;
    }
    TempDir dir;
    EXPECT_FALSE(load_context(dir.file()));  // no file at all
    // Loading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.file()));
}

// A sheet that cannot be read must not block the next one: storing replaces it whole, and the
// count of 5 for Acme stays. Deleting then takes the sheet key out of the file rather than leaving
// an empty sheet behind.
TEST(LoadContext, RewrittenSheetIsReadableAgain) {
    TempDir dir;
    auto file = dir.write(R"({"sheet":{"text":"a","text":"b"},"learned":{"Acme":5}})");
    EXPECT_FALSE(load_context(file));
    const Sheet sheet{"Nouvelle fiche", 4, 99, {"acme.fr"}, {"Acme"}};
    ASSERT_TRUE(store_sheet(file, sheet));
    EXPECT_EQ(load_context(file), sheet);
    auto stored = Json::parse(testing::read_all(file));
    EXPECT_EQ(stored["learned"]["Acme"], 5);
    EXPECT_EQ(stored["sheet"]["text"], "Nouvelle fiche");
    ASSERT_TRUE(delete_sheet(file));
    EXPECT_FALSE(load_context(file));
    EXPECT_FALSE(Json::parse(testing::read_all(file)).contains("sheet"));
}

// begin_context_reading both tests and takes the flag: it returns true to the caller that gets it
// and false while a reading is under way. Each successful begin therefore needs its end, or no
// later reading could start.
TEST(ReadingState, FlagAndError) {
    EXPECT_FALSE(context_reading());
    EXPECT_TRUE(begin_context_reading());
    EXPECT_TRUE(context_reading());
    EXPECT_FALSE(begin_context_reading());
    end_context_reading();
    EXPECT_FALSE(context_reading());

    EXPECT_FALSE(context_error());
    set_context_error("Le site ne répond pas.");
    // A new error replaces the previous one; they are not queued.
    set_context_error("Aucune page lisible.");
    EXPECT_EQ(context_error(), "Aucune page lisible.");
    clear_context_error();
    EXPECT_FALSE(context_error());
}

}  // namespace
}  // namespace lumova::context

namespace lumova::context {
namespace {

// Loading a sheet with a repeated key copies the original file under another name, byte for byte,
// so its content is not lost when the store is next rewritten.
TEST(LoadContext, ARepeatedKeySheetIsSetAsideAndStaysGone) {
    TempDir dir;
    const std::string bytes = R"({"sheet":{"text":"a","text":"b"},"learned":{"Acme":5}})";
    auto file = dir.write(bytes);
    EXPECT_FALSE(load_context(file));
    std::vector<std::filesystem::path> aside;
    // The name is matched by its prefix because what follows it is not fixed.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("context.json.unreadable-"))
            aside.push_back(e.path());
    // Stops the test here if there is no copy, since the next lines index the first one.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_all(aside[0]), bytes);
    // The mask keeps the ordinary permission bits; what remains must be read and write for the
    // owner alone (0600).
    EXPECT_EQ(std::filesystem::status(aside[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Learning rewrites the store. The bad sheet must not come back with that write, Acme keeps
    // its 5, and Lumo enters with 1, while "Réunion" is left out as the first word of the
    // sentence.
    learn_vocabulary(file, "Réunion avec Lumo demain.");
    auto stored = Json::parse(testing::read_all(file));
    EXPECT_FALSE(stored.contains("sheet"));
    EXPECT_EQ(stored["learned"]["Acme"], 5);
    EXPECT_EQ(stored["learned"]["Lumo"], 1);
}

}  // namespace
}  // namespace lumova::context
