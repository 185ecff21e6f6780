/*
 * Pins down how JSON values are read into C++ types and the exact text of each refusal, as the
 * messages are compared in full. Scalar readers are the base: lists, maps and records take them as
 * building blocks, so a bad inner value comes out with the scalar reader's own message. A record
 * is described by a constexpr array of fields, whose order serves the array form, the choice of
 * the missing field to name and the writing back. Most tests are tables that pair a JSON text with
 * either a result or an error message.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jr = lumova::util::json_read;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Error text of a failed read, or "ok".
template <class R>
std::string outcome(const R& r) {
    // Drops the value of a successful read; tests that care about the value dereference the result
    // instead.
    return r ? std::string("ok") : r.error();
}

// These descriptions are the middle part of the "invalid type" and "invalid value" messages. A
// floating point number keeps a decimal part and is written without an exponent: 1e3 gives
// `1000.0` and 1e-7 gives `0.0000001`, so it can't be mistaken for an integer.
TEST(JsonReaderDescribe, EveryKindOfValue) {
    const struct {
        const char* text;
        const char* description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"1", "integer `1`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.0", "floating point `1.0`"},
        {"1.5", "floating point `1.5`"},
        {"1e3", "floating point `1000.0`"},
        {"0.1", "floating point `0.1`"},
        {"-2.25", "floating point `-2.25`"},
        {"1e-7", "floating point `0.0000001`"},
        {R"("abc")", R"(string "abc")"},
        {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
        {R"("été")", R"(string "été")"},
        {"[1,2]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jr::describe(json::parse(c.text)), c.description) << c.text;
        // The description has to be the same whichever of the two JSON types the caller uses.
        EXPECT_EQ(jr::describe(ordered_json::parse(c.text)), c.description) << c.text;
    }
}

// Nothing is converted between kinds: the string "true" is no boolean and 3 is no string. The one
// widening is from integer to f64.
TEST(JsonReaderScalars, AcceptedAndRefused) {
    EXPECT_EQ(outcome(jr::as_string(json("x"))), "ok");
    EXPECT_EQ(outcome(jr::as_string(json())), "invalid type: null, expected a string");
    EXPECT_EQ(outcome(jr::as_string(json(3))), "invalid type: integer `3`, expected a string");
    EXPECT_EQ(outcome(jr::as_bool(json("true"))),
              R"(invalid type: string "true", expected a boolean)");
    EXPECT_EQ(*jr::as_f64(json(20)), 20.0);
    EXPECT_EQ(outcome(jr::as_f64(json())), "invalid type: null, expected f64");
    // One dereference opens the result and leaves the optional, here empty because null is
    // accepted. The next line needs a second one to reach the number.
    EXPECT_EQ(*jr::as_optional_f64(json()), std::nullopt);
    EXPECT_EQ(**jr::as_optional_f64(json(1.5)), 1.5);
    EXPECT_EQ(outcome(jr::as_optional_f64(json(true))),
              "invalid type: boolean `true`, expected f64");

    // Two refusals are kept apart. A number of integer form that doesn't fit is an invalid value:
    // 256 passes as u64 but not as u8, and -1 fits neither. Anything else is an invalid type,
    // including 1.0 and 1e2, which are whole numbers but written as floating point.
    const struct {
        const char* text;
        const char* u64;
        const char* u8;
    } ints[] = {
        {"0", "ok", "ok"},
        {"255", "ok", "ok"},
        {"256", "ok", "invalid value: integer `256`, expected u8"},
        {"-1", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u8"},
        {"1.0", "invalid type: floating point `1.0`, expected u64",
         "invalid type: floating point `1.0`, expected u8"},
        {"1e2", "invalid type: floating point `100.0`, expected u64",
         "invalid type: floating point `100.0`, expected u8"},
        {R"("1")", R"(invalid type: string "1", expected u64)",
         R"(invalid type: string "1", expected u8)"},
        {"null", "invalid type: null, expected u64", "invalid type: null, expected u8"},
        {"18446744073709551615", "ok",
         "invalid value: integer `18446744073709551615`, expected u8"},
    };
    for (const auto& c : ints) {
        EXPECT_EQ(outcome(jr::as_u64(json::parse(c.text))), c.u64) << c.text;
        EXPECT_EQ(outcome(jr::as_u8(json::parse(c.text))), c.u8) << c.text;
    }
}

// The first bad element fails the whole list, with the element reader's message and no mention of
// its position.
TEST(JsonReaderLists, SequencesAndMaps) {
    EXPECT_EQ(*jr::as_string_list(json::parse(R"(["a","b"])")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outcome(jr::as_string_list(json())), "invalid type: null, expected a sequence");
    EXPECT_EQ(outcome(jr::as_string_list(json::parse(R"(["a",1])"))),
              "invalid type: integer `1`, expected a string");
    // The reader for the map's values is a template argument, so it has to be named with its JSON
    // type, as_bool<json>.
    auto m = jr::as_map<jr::as_bool<json>>(json::parse(R"({"b":true,"a":false})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(outcome(jr::as_map<jr::as_bool<json>>(json::array())),
              "invalid type: sequence, expected a map");
}

// as_variant returns a position in this list, so the order matters: "vous" reads as 1 and "auto"
// as 2.
constexpr std::string_view kRegister[] = {"tu", "vous", "auto"};

// A member is written either as its name or as a map whose single key is the name and whose value
// is null. Names are compared with their case. A map with no key or with two is refused as such,
// even when both keys are known names.
TEST(JsonReaderValueSets, MemberForms) {
    const struct {
        const char* text;
        const char* result;  // index or the message
    } cases[] = {
        {R"("vous")", "1"},
        {R"({"vous":null})", "1"},
        {R"("auto")", "2"},
        {R"("Vous")", "unknown variant `Vous`, expected one of `tu`, `vous`, `auto`"},
        {R"({"Vous":null})", "unknown variant `Vous`, expected one of `tu`, `vous`, `auto`"},
        {R"({"vous":1})", "invalid type: integer `1`, expected unit"},
        {R"({"vous":{}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"tu":null,"vous":null})", "invalid value: map, expected map with a single key"},
        {"2", "invalid type: integer `2`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["tu"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto r = jr::as_variant(json::parse(c.text), kRegister);
        // Folds both outcomes into one string, the index in digits or the error, so that a single
        // column can hold either.
        EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.result) << c.text;
    }
}

// A chip-like record: five required fields.
struct Chip {
    // The order of the members matters to the writing test, which fills a Chip by position.
    std::string id, short_label, label;
    bool reminder = false;
    std::string text;
};
// The order here is that of the array form, ["id", "short", "label", "reminder", "text"], and the
// number of fields is what the messages call "5 elements". The JSON key may differ from the
// member, as "short" does from short_label.
constexpr std::array<jr::Field<Chip, json>, 5> kChipFields{
    jr::field<Chip, json, &Chip::id, jr::as_string<json>>("id", jr::IfAbsent::required),
    jr::field<Chip, json, &Chip::short_label, jr::as_string<json>>("short", jr::IfAbsent::required),
    jr::field<Chip, json, &Chip::label, jr::as_string<json>>("label", jr::IfAbsent::required),
    jr::field<Chip, json, &Chip::reminder, jr::as_bool<json>>("reminder", jr::IfAbsent::required),
    jr::field<Chip, json, &Chip::text, jr::as_string<json>>("text", jr::IfAbsent::required),
};

// A sample-like record: optional figures, one required time.
struct Sample {
    // An empty optional stands for both a null and an absent figure; reading doesn't tell them
    // apart.
    std::optional<double> write, read, load;
    std::uint64_t at_ms = 0;
};
// The three figures name no rule for absence and may be left out, so {"atMs":5} is a complete
// Sample. The required time comes last, which means an array has to give a value or null for the
// figures before it.
constexpr std::array<jr::Field<Sample, json>, 4> kSampleFields{
    jr::field<Sample, json, &Sample::write, jr::as_optional_f64<json>>("write"),
    jr::field<Sample, json, &Sample::read, jr::as_optional_f64<json>>("read"),
    jr::field<Sample, json, &Sample::load, jr::as_optional_f64<json>>("load"),
    jr::field<Sample, json, &Sample::at_ms, jr::as_u64<json>>("atMs", jr::IfAbsent::required),
};

// A request-like record: optional in the object form, required at the front of the array form.
struct Req {
    // Members whose fields are absent keep these initial values.
    std::optional<std::string> skill, text;
    bool entry = false;
    std::optional<std::uint8_t> position;
};
// The first rule applies to the object form and the second to the array form: skill and text may
// be missing from an object but not from an array. Being absent and being null also differ:
// "entry" may be left out, yet null is refused because as_bool doesn't take it, while position
// accepts null through as_optional.
constexpr std::array<jr::Field<Req, json>, 4> kReqFields{
    jr::field<Req, json, &Req::skill, jr::as_optional_string<json>>("skill", jr::IfAbsent::keep,
                                                                    jr::IfAbsent::required),
    jr::field<Req, json, &Req::text, jr::as_optional_string<json>>("text", jr::IfAbsent::keep,
                                                                   jr::IfAbsent::required),
    jr::field<Req, json, &Req::entry, jr::as_bool<json>>("entry"),
    jr::field<Req, json, &Req::position, jr::as_optional<jr::as_u8<json>, json>>("position"),
};

// Each text is read as both records, so a row shows how the same input fares against two field
// lists. Unknown keys such as "x" are ignored, and when several fields are missing the first in
// the list is named: {"short":"s"} reports `id`.
TEST(JsonReaderRecords, ObjectArrayAndOtherForms) {
    const struct {
        const char* text;
        const char* chip;
        // The length reported for a short array is the position of the first required field it
        // fails to reach. [1.5] fills write, passes over the two optional figures and stops at
        // atMs, position 3, hence "invalid length 3" for an array of one element.
        const char* sample;
    } cases[] = {
        {R"({"id":"agenda","short":"s","label":"l","reminder":false,"text":"t","x":[1]})", "ok",
         "missing field `atMs`"},
        {R"({"short":"s"})", "missing field `id`", "missing field `atMs`"},
        {R"({"id":"a","short":"s","label":"l","text":"t"})", "missing field `reminder`",
         "missing field `atMs`"},
        {R"({"id":"a","short":"s","label":"l","reminder":"no","text":"t"})",
         R"(invalid type: string "no", expected a boolean)", "missing field `atMs`"},
        {R"({"atMs":5})", "missing field `id`", "ok"},
        {R"({"atMs":-1})", "missing field `id`", "invalid value: integer `-1`, expected u64"},
        {R"({"atMs":1.0})", "missing field `id`",
         "invalid type: floating point `1.0`, expected u64"},
        {R"(["a","s","l",true,"t"])", "ok", "invalid type: string \"a\", expected f64"},
        {R"(["a","s","l",true])", "invalid length 4, expected struct Chip with 5 elements",
         "invalid type: string \"a\", expected f64"},
        {R"([])", "invalid length 0, expected struct Chip with 5 elements",
         "invalid length 3, expected struct Sample with 4 elements"},
        {R"([1.5])", "invalid type: floating point `1.5`, expected a string",
         "invalid length 3, expected struct Sample with 4 elements"},
        {R"([20.5,null,null,7])", "invalid type: floating point `20.5`, expected a string", "ok"},
        {R"(["a","s","l",true,"t",1])", "invalid length 6, expected fewer elements in array",
         "invalid type: string \"a\", expected f64"},
        {R"([1,2,3,4,5])", "invalid type: integer `1`, expected a string",
         "invalid length 5, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Chip",
         "invalid type: null, expected struct Sample"},
        {R"("x")", R"(invalid type: string "x", expected struct Chip)",
         R"(invalid type: string "x", expected struct Sample)"},
    };
    // Elements are read before surplus ones are counted. [1,2,3,4,5] has one too many for a Sample
    // and is refused for its length, but as a Chip it already fails on the first element, which is
    // no string.
    for (const auto& c : cases) {
        const auto v = json::parse(c.text);
        EXPECT_EQ(outcome(jr::as_record(v, "Chip", kChipFields)), c.chip) << c.text;
        EXPECT_EQ(outcome(jr::as_record(v, "Sample", kSampleFields)), c.sample) << c.text;
    }

    // Elements go to the fields by position: 20.5 to write, the nulls to read and load, 7 to
    // at_ms.
    auto s = jr::as_record(json::parse("[20.5,null,null,7]"), "Sample", kSampleFields);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->write, 20.5);
    EXPECT_EQ(s->read, std::nullopt);
    EXPECT_EQ(s->at_ms, 7u);

    // A repeated key counts once, with its last value.
    auto dup = jr::as_record(json::parse(R"({"atMs":1,"atMs":9})"), "Sample", kSampleFields);
    ASSERT_TRUE(dup);
    // The parser has already kept just the last value, so the record reader is given 9 alone.
    EXPECT_EQ(dup->at_ms, 9u);
}

// {} is accepted while [null] is not: the array stops at position 1, where text is required in
// that form. [null,"t"] is enough, since entry and position may be left off the end. A fifth
// element is refused.
TEST(JsonReaderRecords, ArrayFormRequiresLeadingOptionals) {
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"{}", "ok"},
        {R"({"entry":null})", "invalid type: null, expected a boolean"},
        {R"({"position":255})", "ok"},
        {R"({"position":256})", "invalid value: integer `256`, expected u8"},
        {R"({"position":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"position":1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"position":null})", "ok"},
        {R"([null])", "invalid length 1, expected struct Req with 4 elements"},
        {R"([null,"t"])", "ok"},
        {R"([null,"t",true,3,0])", "invalid length 5, expected fewer elements in array"},
        {"3", "invalid type: integer `3`, expected struct Req"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(jr::as_record(json::parse(c.text), "Req", kReqFields)), c.result)
            << c.text;
}

// A key-like adjacently tagged enum.
constexpr std::string_view kKeyNames[] = {"text", "backspace", "tab", "enter"};
// These three arrays run in parallel: index 1 is `backspace` in the JSON, Backspace in messages
// and has no content. A variant has to be added at the same place in all of them.
constexpr std::string_view kKeyTypes[] = {"Text", "Backspace", "Tab", "Enter"};
// True for a variant that must come with content; the others accept none, or null.
constexpr bool kKeyContent[] = {true, false, false, false};
// "type" is the key that holds the variant's name and "text" the key that holds its content. The
// latter happens to be the name of the first variant too, hence rows such as
// {"type":"text","text":"x"}.
constexpr jr::TaggedEnum kKey{"TypedKey", "type", "text", kKeyNames, kKeyTypes, kKeyContent};

// Reads in two steps, as a caller would: as_tagged finds the variant and hands over its content
// unread, then as_string checks that content. {"type":"text","text":"é"} gives variant 0 and the
// content "é", so "text:é".
std::string read_key(const std::string& text) {
    const auto v = json::parse(text);
    auto t = jr::as_tagged(v, kKey);
    if (!t) return t.error();
    std::string out(kKeyNames[t->variant]);
    // Unset for the variants without content, even when the input gave a null. For `text`, a null
    // counts as content and is then refused by as_string.
    if (t->content) {
        auto s = jr::as_string(*t->content);
        if (!s) return s.error();
        out += ":" + *s;
    }
    return out;
}

// Written through the reader's list: fields in list order, none as null, a field whose writer
// gives none left out, and what was written reads back the same.
std::optional<json> present(const std::optional<double>& v) {
    // Returning no JSON at all is what leaves the field out of the object; returning a JSON null
    // would write the key.
    if (!v) return std::nullopt;
    return json(*v);
}
// The same fields as kSampleFields, with a writer added to write and load. read is left with the
// default one, so the two ways of writing an empty optional can be compared in one object.
constexpr std::array<jr::Field<Sample, json>, 4> kWrittenSampleFields{
    jr::field<Sample, json, &Sample::write, jr::as_optional_f64<json>, present>("write"),
    jr::field<Sample, json, &Sample::read, jr::as_optional_f64<json>>("read"),
    jr::field<Sample, json, &Sample::load, jr::as_optional_f64<json>, present>("load"),
    jr::field<Sample, json, &Sample::at_ms, jr::as_u64<json>>("atMs", jr::IfAbsent::required),
};

// One field list serves both directions, so what to_object writes can be given back to as_record.
TEST(JsonReaderRecords, TheFieldListWritesTheRecord) {
    using ojson = nlohmann::ordered_json;
    const Chip chip{"agenda", "Agenda", "Ajouter", true, "Réunion"};
    // nlohmann::json sorts its keys, so this output is alphabetical ("label" before "short") and
    // says nothing about the order of the list.
    EXPECT_EQ(
        jr::to_object(chip, kChipFields).dump(),
        R"({"id":"agenda","label":"Ajouter","reminder":true,"short":"Agenda","text":"Réunion"})");
    // Needs ordered_json, which keeps the order of insertion, to show that fields are written in
    // list order. It also shows that a list may cover part of a record: the three members it
    // doesn't name are not written.
    const std::array<jr::Field<Chip, ojson>, 2> ordered{
        jr::field<Chip, ojson, &Chip::text, jr::as_string<ojson>>("text"),
        jr::field<Chip, ojson, &Chip::id, jr::as_string<ojson>>("id"),
    };
    EXPECT_EQ(jr::to_object(chip, ordered).dump(), R"({"text":"Réunion","id":"agenda"})");

    // read and load are both empty but come out differently: read is written as null and load,
    // whose writer gives nothing, is missing. The value 2.5 passes through the same writer as load
    // and is kept.
    const Sample sample{2.5, std::nullopt, std::nullopt, 7};
    const json written = jr::to_object(sample, kWrittenSampleFields);
    EXPECT_EQ(written.dump(), R"({"atMs":7,"read":null,"write":2.5})");
    // The null and the missing key both read back as an empty optional, so the round trip loses
    // nothing.
    auto back = jr::as_record(written, "Sample", kWrittenSampleFields);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->write, sample.write);
    EXPECT_EQ(back->read, sample.read);
    EXPECT_EQ(back->load, sample.load);
    EXPECT_EQ(back->at_ms, sample.at_ms);
    // Keys come from the list and not from a written object, so "load" is there although it was
    // left out above, and the order is not alphabetical.
    EXPECT_EQ(jr::keys_of(kWrittenSampleFields),
              (std::vector<std::string_view>{"write", "read", "load", "atMs"}));
}

// In the object form the order of the keys is free, other keys are ignored, and the tag may itself
// be a map with a single key, as in {"type":{"text":null}}. The array form is stricter: its first
// element has to be a string, and two elements are needed even for a variant without content, so
// ["enter",null] passes and ["enter"] does not.
TEST(JsonReaderTagged, ObjectAndArrayForms) {
    const struct {
        const char* text;
        // Either read_key's summary, the name followed by a colon and any content, or the error
        // message as it stands.
        const char* result;
    } cases[] = {
        {R"({"type":"text","text":"é"})", "text:é"},
        {R"({"text":"x","type":"text","other":1})", "text:x"},
        {R"({"type":{"text":null},"text":"x"})", "text:x"},
        {R"({"type":"tab"})", "tab"},
        {R"({"type":"enter","text":null})", "enter"},
        {R"({"type":"backspace","text":"x"})",
         R"(invalid type: string "x", expected unit variant TypedKey::Backspace)"},
        {R"({"type":"tab","text":0})",
         "invalid type: integer `0`, expected unit variant TypedKey::Tab"},
        {R"({"type":"text"})", "missing field `text`"},
        {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
        {R"({"type":"text","text":5})", "invalid type: integer `5`, expected a string"},
        {R"({"text":"x"})", "missing field `type`"},
        {R"({"type":"Tab"})",
         "unknown variant `Tab`, expected one of `text`, `backspace`, `tab`, `enter`"},
        {R"(["text","abc"])", "text:abc"},
        {R"(["enter",null])", "enter"},
        {R"([1,null])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["enter"])", "invalid length 1, expected adjacently tagged enum TypedKey"},
        {R"(["text"])", "invalid length 1, expected adjacently tagged enum TypedKey"},
        // The name is read before the missing content is noticed.
        {R"([1])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["Enter"])",
         "unknown variant `Enter`, expected one of `text`, `backspace`, `tab`, `enter`"},
        {R"([{"enter":null},null])", "invalid type: map, expected variant identifier"},
        {R"(["tab","x"])", R"(invalid type: string "x", expected unit variant TypedKey::Tab)"},
        {R"([])", "invalid length 0, expected adjacently tagged enum TypedKey"},
        {R"(["enter",null,1])", "invalid length 3, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected adjacently tagged enum TypedKey"},
    };
    // Messages come from both steps of read_key: those about the tag, the length or a unit variant
    // from as_tagged, those that expect a string from as_string.
    for (const auto& c : cases) EXPECT_EQ(read_key(c.text), c.result) << c.text;
}

// The builders can be used outside the readers, for checks written by hand. invalid_length takes
// the wording of what was expected as it is, while unknown_variant builds its list from the names,
// in their given order.
TEST(JsonReaderMessages, Builders) {
    EXPECT_EQ(jr::missing_field("token"), "missing field `token`");
    EXPECT_EQ(jr::invalid_length(2, "struct LocalSpeed with 7 elements"),
              "invalid length 2, expected struct LocalSpeed with 7 elements");
    constexpr std::string_view modes[] = {"auto", "local", "remote"};
    EXPECT_EQ(jr::unknown_variant("cloud", modes),
              "unknown variant `cloud`, expected one of `auto`, `local`, `remote`");
}

}  // namespace
