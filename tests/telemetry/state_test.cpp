// Reading the telemetry record strictly: any wrong value gives the default record.
#include "telemetry/state.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lumova::telemetry;
using Json = nlohmann::ordered_json;

// A row passes when parse_state gives a record at all, not when the record holds particular
// values.
TEST(TelemetryState, StrictReadingAsATable) {
    struct Case {
        std::string json;
        bool readable;
    };
    // Missing keys and unknown ones are accepted, but a wrong type in a known key refuses the
    // whole record. The count must fit 32 bits: 4294967295 is read, 4294967296 is not.
    const std::vector<Case> cases = {
        {R"({})", true},
        {R"({"install":"x","usedDays":[0,6],"usedCount":3,"activated":true,"other":1})", true},
        {R"({"usedDays":[0,-1]})", false},
        {R"({"usedCount":1.5})", false},
        {R"({"usedCount":4294967296})", false},
        {R"({"usedCount":4294967295})", true},
        {R"({"install":5})", false},
        {R"({"accountCreated":"true"})", false},
        {R"([])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_state(Json::parse(c.json)).has_value(), c.readable) << c.json;
}

TEST(TelemetryState, WritesItsKeysInOrderAndReadsThemBack) {
    State s{"id", "2026-12-16", "2026-12-16", {0, 2}, 4, false, true};
    Json j = serialize_state(s);
    // The dumped text is compared, so key order matters; that needs ordered_json, since plain
    // nlohmann::json sorts its keys.
    EXPECT_EQ(
        j.dump(),
        R"({"install":"id","installed":"2026-12-16","lastActive":"2026-12-16","usedDays":[0,2],"usedCount":4,"activated":false,"accountCreated":true})");
    EXPECT_EQ(parse_state(j), s);
}

}  // namespace
