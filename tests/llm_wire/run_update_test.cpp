/*
 * Checks the exact JSON text produced for run updates, comparing whole strings so that key order
 * counts as well as values. One table covers the normal forms and a second test covers text that
 * is not valid UTF-8.
 */
#include "llm_wire/run_update.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumova::llm {
namespace {

using namespace run_update;

TEST(RunUpdate, EveryKindTypeFirstKeysInOrder) {
    struct Case {
        RunUpdate update;
        const char* json;
    };
    // The ratio is a float and must print as 0.4, not as its longer double expansion. NaN and
    // infinity have no JSON form and become null.
    const Case cases[] = {
        {Engine{"local"}, R"({"type":"engine","kind":"local"})"},
        {Notice{""}, R"({"type":"notice","message":""})"},
        {Delta{"Bon"}, R"({"type":"delta","text":"Bon"})"},
        {Checks{{"a."}, {}}, R"({"type":"checks","messages":["a."],"missing":[]})"},
        {Fixes{{Fix{"lundi 3", "mardi 3", "lundi 2", "le 3 est un mardi"}}},
         R"({"type":"fixes","fixes":[{"from":"lundi 3","to":"mardi 3","alternative":"lundi 2","reason":"le 3 est un mardi"}]})"},
        {Progress{"Lecture", 0.4f}, R"({"type":"progress","label":"Lecture","ratio":0.4})"},
        {Progress{"x", 1.0f}, R"({"type":"progress","label":"x","ratio":1.0})"},
        {Progress{"x", std::numeric_limits<float>::quiet_NaN()},
         R"({"type":"progress","label":"x","ratio":null})"},
        {Progress{"x", std::numeric_limits<float>::infinity()},
         R"({"type":"progress","label":"x","ratio":null})"},
        {Detail{"2 fichiers"}, R"({"type":"detail","text":"2 fichiers"})"},
        {Reset{"Synthèse"}, R"({"type":"reset","text":"Synthèse"})"},
        {Done{}, R"({"type":"done"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize_run_update(c.update), c.json);
}

// The lone 0xFF byte becomes U+FFFD, written EF BF BD. The literals are split before "b" because a
// hex escape would otherwise swallow it as another digit.
TEST(RunUpdate, InvalidUtf8IsReplacedNotThrown) {
    std::string out;
    EXPECT_NO_THROW(out = serialize_run_update(Delta{std::string("a\xff") + "b"}));
    EXPECT_EQ(out,
              "{\"type\":\"delta\",\"text\":\"a\xEF\xBF\xBD"
              "b\"}");
}

}  // namespace
}  // namespace lumova::llm
