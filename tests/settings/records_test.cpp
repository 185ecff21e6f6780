/*
 * Pins how single JSON values and nested settings records are read and written, down to the exact
 * error text. The tests hand parsed JSON to the deserializers, turn each result into a string
 * through outcome() and compare it; then they check the values read and the text the writers
 * produce. Both the sorted and the ordered JSON type are used, as the functions accept either. The
 * tests share no state and can run in any order.
 */
#include "settings/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace st = lumova::settings;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Folds a result into one string, so a table can list "ok" next to error messages. error() is
// asked for only when the result holds no value.
template <class R>
std::string outcome(const R& r) {
    return r ? std::string("ok") : r.error();
}

// A value may come as its bare name or as an object with that name as single key and null as
// value: "vous" and {"vous":null} read the same. Case counts, so "Vous" is unknown; {"vous":1}
// fails on the 1 and not on the name.
TEST(SettingsValueSets, NamesAndMessages) {
    EXPECT_EQ(*st::deserialize_register(json("vous")), st::Register::Vous);
    EXPECT_EQ(*st::deserialize_register(json::parse(R"({"vous":null})")), st::Register::Vous);
    EXPECT_EQ(outcome(st::deserialize_register(json("Vous"))),
              "unknown variant `Vous`, expected one of `tu`, `vous`, `auto`");
    EXPECT_EQ(outcome(st::deserialize_register(json::parse(R"({"vous":1})"))),
              "invalid type: integer `1`, expected unit");
    EXPECT_EQ(outcome(st::deserialize_register(json::object())),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(outcome(st::deserialize_register(json(2))),
              "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(outcome(st::deserialize_engine_mode(ordered_json("cloud"))),
              "unknown variant `cloud`, expected one of `auto`, `local`, `remote`");
    EXPECT_EQ(*st::deserialize_dictation_silence(json("long")), st::DictationSilence::Long);
    EXPECT_EQ(*st::deserialize_dictation_silence(json::parse(R"({"long":null})")),
              st::DictationSilence::Long);
    EXPECT_EQ(outcome(st::deserialize_dictation_silence(json("LONG"))),
              "unknown variant `LONG`, expected one of `never`, `short`, `medium`, `long`");
    EXPECT_EQ(outcome(st::deserialize_dictation_silence(json(3))),
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(outcome(st::deserialize_dictation_silence(json::parse(R"({"long":1})"))),
              "invalid type: integer `1`, expected unit");
    // The parser for plain text shares its message with the JSON reader, so both must change
    // together.
    EXPECT_EQ(*st::parse_dictation_silence("short"), st::DictationSilence::Short);
    EXPECT_EQ(outcome(st::parse_dictation_silence("Short")),
              "unknown variant `Short`, expected one of `never`, `short`, `medium`, `long`");
    EXPECT_EQ(st::name_of(st::EngineMode::Remote), "remote");
}

// Records are read from an object by key or from an array by position. A profile may stop early,
// as its fields have defaults, but a seventh element is refused. An array that is too short
// reports the first position it cannot fill: a speed of [1.5] passes over the optional second
// field and fails at the required model, giving "length 2"; a sample of [12.5] skips two and gives
// 3.
TEST(SettingsRecords, ReadersOfTheNestedRecords) {
    const struct {
        const char* what;
        const char* text;
        const char* result;
    } cases[] = {
        {"profile", "{}", "ok"},
        {"profile", R"({"name":null})", "invalid type: null, expected a string"},
        {"profile", R"({"sites":null})", "invalid type: null, expected a sequence"},
        {"profile", R"({"sites":["a",2]})", "invalid type: integer `2`, expected a string"},
        {"profile", R"({"register":"Vous"})",
         "unknown variant `Vous`, expected one of `tu`, `vous`, `auto`"},
        {"profile", R"(["job","sig",["s"],"n","c","tu"])", "ok"},
        {"profile", R"(["job"])", "ok"},
        {"profile", R"(["j","s",[],"n","c","tu",1])",
         "invalid length 7, expected fewer elements in array"},
        {"profile", "null", "invalid type: null, expected struct Profile"},
        {"account", R"({"email":"a@b.c"})", "missing field `token`"},
        {"account", "{}", "missing field `email`"},
        {"account", R"({"email":"a@b.c","token":"t"})", "ok"},
        {"account", R"(["a@b.c"])", "invalid length 1, expected struct Account with 2 elements"},
        {"account", "true", "invalid type: boolean `true`, expected struct Account"},
        {"speed", R"({"tokensPerSecond":20,"model":"m"})", "ok"},
        {"speed", R"({"tokensPerSecond":20})", "missing field `model`"},
        {"speed", R"({"tokensPerSecond":null,"model":"m"})", "invalid type: null, expected f64"},
        {"speed", R"({"tokensPerSecond":1,"model":"m","measuredAtMs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"speed", R"({"tokensPerSecond":1,"model":"m","measuredAtMs":1.0})",
         "invalid type: floating point `1.0`, expected u64"},
        {"speed", R"({"tokensPerSecond":1,"model":"m","samples":null})",
         "invalid type: null, expected a sequence"},
        {"speed", R"({"tokensPerSecond":1,"model":"m","samples":[{"write":2}]})",
         "missing field `atMs`"},
        {"speed", "[1.5]", "invalid length 2, expected struct LocalSpeed with 7 elements"},
        {"speed", "1", "invalid type: integer `1`, expected struct LocalSpeed"},
        {"sample", R"({"atMs":5})", "ok"},
        {"sample", R"({"write":1})", "missing field `atMs`"},
        {"sample", "[12.5,null,null,99]", "ok"},
        {"sample", "[12.5]", "invalid length 3, expected struct SpeedSample with 4 elements"},
        {"sample", "[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {"sample", R"("x")", R"(invalid type: string "x", expected struct SpeedSample)"},
    };
    for (const auto& c : cases) {
        const auto v = json::parse(c.text);
        const std::string what = c.what;
        // The last branch takes whatever is left, so a misspelt name in the table would be read as
        // a sample.
        std::string got = what == "profile"   ? outcome(st::deserialize_profile(v))
                          : what == "account" ? outcome(st::deserialize_account(v))
                          : what == "speed"   ? outcome(st::deserialize_local_speed(v))
                                              : outcome(st::deserialize_speed_sample(v));
        EXPECT_EQ(got, c.result) << c.what << " " << c.text;
    }
}

TEST(SettingsRecords, ValuesReadBack) {
    auto p = st::deserialize_profile(json::object());
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, st::Profile{});
    EXPECT_EQ(p->register_, st::Register::Auto);

    // The unknown key "x" is ignored, the missing machine becomes empty text, and the integer 20
    // is accepted for a floating-point field.
    auto speed =
        st::deserialize_local_speed(json::parse(R"({"tokensPerSecond":20,"model":"m","x":1})"));
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->tokens_per_second, 20.0);
    EXPECT_EQ(speed->machine, "");

    // By position: 12.5 is the write rate, the two nulls leave optional fields unset, and 99 is
    // the time.
    auto sample = st::deserialize_speed_sample(json::parse("[12.5,null,null,99]"));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->write, 12.5);
    EXPECT_EQ(sample->at_ms, 99u);
    EXPECT_EQ(sample->load, std::nullopt);
}

TEST(SettingsRecords, Writers) {
    // A sample leaves out its unset fields, whereas LocalSpeed below writes them as null. The
    // sorted JSON type puts "atMs" before "read", whatever the order in the struct.
    st::SpeedSample only_at{.at_ms = 7};
    EXPECT_EQ(st::to_json<json>(only_at).dump(), R"({"atMs":7})");
    st::SpeedSample only_read{.read = 3.5, .at_ms = 1};
    EXPECT_EQ(st::to_json<json>(only_read).dump(), R"({"atMs":1,"read":3.5})");

    st::LocalSpeed speed;
    speed.tokens_per_second = 20;
    // JSON has no NaN: the dump shows null, and the value reads back as none rather than as a
    // number.
    speed.read_tokens_per_second = std::numeric_limits<double>::quiet_NaN();
    speed.model = "m.gguf";
    speed.samples = {only_at};
    // With the ordered type the dump shows the order in which the writer adds its keys, so this
    // text pins that order too.
    const auto written = st::to_json<ordered_json>(speed);
    EXPECT_EQ(written.dump(),
              R"({"tokensPerSecond":20.0,"readTokensPerSecond":null,"model":"m.gguf","machine":"",)"
              R"("measuredAtMs":0,"samples":[{"atMs":7}],"loadSeconds":null})");
    auto back = st::deserialize_local_speed(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->read_tokens_per_second, std::nullopt);

    st::Profile profile{.job = "j", .sites = {"a"}, .register_ = st::Register::Vous};
    EXPECT_EQ(
        st::to_json<ordered_json>(profile).dump(),
        R"({"job":"j","signature":"","sites":["a"],"name":"","company":"","register":"vous"})");
    EXPECT_EQ(st::to_json<json>(st::Account{"a@b.c", "t"}).dump(),
              R"({"email":"a@b.c","token":"t"})");
}

// Names match exactly and in lower case. "tu" is a value of the register field, not a field, so it
// is not recognised.
TEST(SettingsRecords, ProfileFieldNames) {
    EXPECT_EQ(st::identify_profile_field("register"), st::ProfileField::Register);
    EXPECT_EQ(st::identify_profile_field("sites"), st::ProfileField::Sites);
    EXPECT_EQ(st::identify_profile_field("Name"), std::nullopt);
    EXPECT_EQ(st::identify_profile_field("tu"), std::nullopt);
}

}  // namespace
