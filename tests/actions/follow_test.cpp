/*
 * Checks how two small records, Follow and TypedKey, are read from JSON, and how Follow is
 * written. Both readers accept an object or an array and return either the record or an error
 * message. The tables compare those messages in full, so their exact wording is part of what
 * callers can rely on. Follow is also written and read back to show that nothing is lost on the
 * way.
 */
#include "actions/follow.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumova::actions {
namespace {

using nlohmann::json;

struct ReadCase {
    const char* input;
    const char* error;  // empty: read
};

TEST(FollowRecord, ReadsObjectAndArrayFormsAndWritesKeysInOrder) {
    // The fields are positional here: id, short, label, reminder, text. The array form below uses
    // the same order.
    const Follow want{"agenda", "Ajouter à l'agenda", "Ajouter à l'agenda · 3 mars, 10:00", false,
                      "Rendez-vous mardi"};
    const std::string written = write_follow(want);
    // The text itself is compared because equality between parsed JSON objects would not notice
    // keys in another order.
    EXPECT_EQ(
        written,
        R"({"id":"agenda","short":"Ajouter à l'agenda","label":"Ajouter à l'agenda · 3 mars, 10:00","reminder":false,"text":"Rendez-vous mardi"})");
    auto back = read_follow(json::parse(written));
    // The message is built only when the assertion fails, which is exactly when there is an error
    // to read.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, want);
    auto arr = read_follow(json::parse(R"(["rappel","s","l",true,"t"])"));
    ASSERT_TRUE(arr.has_value());
    EXPECT_EQ(*arr, (Follow{"rappel", "s", "l", true, "t"}));
    // A repeated key counts once, with its last value; unknown keys are skipped.
    auto rep = read_follow(json::parse(
        R"({"id":"a","id":"rappel","short":"s","label":"l","reminder":true,"text":"t","x":1})"));
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(rep->id, "rappel");
}

TEST(FollowRecord, RejectsWithTheReaderMessages) {
    // With several fields absent, the first in record order is reported: the second row lacks both
    // `short` and `reminder` and names `short`. Arrays must have exactly five elements; four and
    // six give different messages.
    const ReadCase cases[] = {
        {R"({"short":"s","label":"l","reminder":true,"text":"t"})", "missing field `id`"},
        {R"({"id":"a","label":"l","text":"t"})", "missing field `short`"},
        {R"({"id":"a","short":"s","label":"l","text":"t"})", "missing field `reminder`"},
        {R"({"id":"a","short":"s","label":"l","reminder":true})", "missing field `text`"},
        {R"({"id":1,"short":"s","label":"l","reminder":true,"text":"t"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"a","short":"s","label":"l","reminder":"yes","text":"t"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"(["a","s","l",true])", "invalid length 4, expected struct Follow with 5 elements"},
        {R"([])", "invalid length 0, expected struct Follow with 5 elements"},
        {R"(["a","s","l",true,"t",1])", "invalid length 6, expected fewer elements in array"},
        {R"("agenda")", "invalid type: string \"agenda\", expected struct Follow"},
        {R"(null)", "invalid type: null, expected struct Follow"},
    };
    for (const auto& c : cases) {
        auto r = read_follow(json::parse(c.input));
        // ASSERT rather than EXPECT, so that error() is not read on a successful result.
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error(), c.error) << c.input;
    }
}

TEST(TypedKeyRecord, ReadsAndRejects) {
    const std::string names = "one of `text`, `backspace`, `tab`, `enter`";
    struct Case {
        const char* input;
        // Left at its default in failing rows, where it is not compared.
        TypedKey want;
        std::string error;
    };
    // Only the text kind needs a payload: "text" alone fails, while "enter" alone reads. The other
    // kinds tolerate a null payload but reject a string, as the "tab" row with "x" shows. In array
    // form the payload place must be present even for them, so ["enter"] fails and ["enter",null]
    // reads.
    const Case cases[] = {
        {R"({"type":"enter"})", {TypedKey::Kind::enter, ""}, ""},
        {R"({"type":"text","text":"a"})", {TypedKey::Kind::text, "a"}, ""},
        {R"({"text":"é","type":"text","x":2})", {TypedKey::Kind::text, "é"}, ""},
        {R"({"type":"backspace","text":null})", {TypedKey::Kind::backspace, ""}, ""},
        {R"({"type":{"tab":null}})", {TypedKey::Kind::tab, ""}, ""},
        {R"(["enter",null])", {TypedKey::Kind::enter, ""}, ""},
        {R"(["text","b"])", {TypedKey::Kind::text, "b"}, ""},
        {R"({"type":"space"})", {}, "unknown variant `space`, expected " + names},
        {R"({"text":"a"})", {}, "missing field `type`"},
        {R"({"type":"text"})", {}, "missing field `text`"},
        {R"({"type":"text","text":3})", {}, "invalid type: integer `3`, expected a string"},
        {R"({"type":"tab","text":"x"})",
         {},
         "invalid type: string \"x\", expected unit variant TypedKey::Tab"},
        {R"([1,null])", {}, "invalid type: integer `1`, expected variant identifier"},
        {R"(["enter"])", {}, "invalid length 1, expected adjacently tagged enum TypedKey"},
        {R"([])", {}, "invalid length 0, expected adjacently tagged enum TypedKey"},
        {R"(["enter",null,1])", {}, "invalid length 3, expected fewer elements in array"},
        {R"(true)", {}, "invalid type: boolean `true`, expected adjacently tagged enum TypedKey"},
    };
    for (const auto& c : cases) {
        auto r = read_typed_key(json::parse(c.input));
        // An empty expected message marks a row that must read successfully.
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
            EXPECT_EQ(*r, c.want) << c.input;
        } else {
            ASSERT_FALSE(r.has_value()) << c.input;
            EXPECT_EQ(r.error(), c.error) << c.input;
        }
    }
}

}  // namespace
}  // namespace lumova::actions
