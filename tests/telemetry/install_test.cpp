/*
 * Checks the rules for identifying an installation and describing its machine: the opt-out value,
 * the form of the identifier, the installation date, the memory buckets and the reading of
 * MemTotal. They meet in apply_first_start, which keeps a record whose identifier is valid and
 * otherwise draws a new identifier and sets a new date. The draw is passed in as a function, so
 * the tests can fix its result or make it fail.
 */
#include "telemetry/install.hpp"

#include <gtest/gtest.h>

#include "util/encoding.hpp"

namespace t = lumova::telemetry;

namespace {

TEST(Telemetry, OnlyExactlyZeroSwitchesItOff) {
    const struct {
        std::optional<std::string_view> value;
        bool enabled;
    } cases[] = {{"0", false}, {"00", true}, {"false", true},
                 {"", true},   {" 0", true}, {std::nullopt, true}};
    for (const auto& c : cases)
        EXPECT_EQ(t::telemetry_enabled(c.value), c.enabled) << c.value.value_or("<unset>");
}

TEST(Telemetry, InstallIdForm) {
    const struct {
        const char* id;
        bool valid;
    } cases[] = {
        {"0f8e2d4c-1a2b-4c3d-8e9f-0123456789ab", true},
        {"0f8e2d4c-1a2b-4c3d-bfff-0123456789ab", true},
        {"0F8E2D4C-1A2B-4C3D-8E9F-0123456789AB", false},   // upper case
        {"0f8e2d4c-1a2b-3c3d-8e9f-0123456789ab", false},   // version 3
        {"0f8e2d4c-1a2b-4c3d-7e9f-0123456789ab", false},   // variant digit
        {"0f8e2d4c-1a2b-4c3d-8e9f-0123456789a", false},    // too short
        {"0f8e2d4c-1a2b-4c3d-8e9f-0123456789abc", false},  // too long
        {"0f8e2d4c11a2b-4c3d-8e9f-0123456789ab", false},   // hyphen missing
        {"0f8e2d4c-1a2b-4c3d-8e9f-0123456789ag", false},   // not hexadecimal
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(t::is_valid_install_id(c.id), c.valid) << c.id;
}

TEST(Telemetry, DrawnIdsSetVersionAndVariantBits) {
    // With each bit set or none, the forced bits are the ones that differ: the version digit is 4
    // both times, and the variant keeps two free bits, giving b (1011) from ones and 8 (1000) from
    // zeros.
    EXPECT_EQ(t::install_id_from_bytes(std::string(16, '\xff')),
              "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(t::install_id_from_bytes(std::string(16, '\0')),
              "00000000-0000-4000-8000-000000000000");
    for (int i = 0; i < 50; ++i) {
        auto id = t::draw_install_id();
        ASSERT_TRUE(id);
        EXPECT_TRUE(t::is_valid_install_id(*id)) << *id;
    }
    lumova::util::testing::fail_random_source(true);
    auto failed = t::draw_install_id();
    // The switch outlives the draw, so it is turned back before the result is checked; otherwise
    // later draws would fail too.
    lumova::util::testing::fail_random_source(false);
    EXPECT_FALSE(failed);
}

TEST(Telemetry, InstalledDateIsTheEarlierOfTodayAndTheFirstDay) {
    lumova::util::LocalDateTime today;
    today.year = 2026;
    today.month = 3;
    today.day = 9;
    const auto today_days = lumova::util::days_from_civil(2026, 3, 9);
    EXPECT_EQ(t::installed_date(today, std::nullopt), "2026-03-09");
    // 40 days before 9 March 2026: 9 lead to 28 February, 28 more to 31 January and the last 3 to
    // 28 January. A first day after today, as in the next line, is ignored in favour of today.
    EXPECT_EQ(t::installed_date(today, today_days - 40), "2026-01-28");
    EXPECT_EQ(t::installed_date(today, today_days + 3), "2026-03-09");
    EXPECT_EQ(t::installed_date(today, 0), "1970-01-01");
}

TEST(Telemetry, RamBucketsAndTheLocalEngineRule) {
    const struct {
        double gib;
        const char* bucket;
        bool local;
    } cases[] = {
        {6.9, "<8", false},    {7.0, "<8", true},      {7.49, "<8", true},    {7.5, "<8", true},
        {7.7, "<8", true},     {7.999, "<8", true},    {8.0, "8-12", true},   {11.5, "8-12", true},
        {11.99, "8-12", true}, {12.0, "12-16", true},  {15.5, "12-16", true}, {16.0, "16-32", true},
        {31.5, "16-32", true}, {31.99, "16-32", true}, {32.0, "32+", true},   {1e12, "32+", true},
        {-1, "<8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::ram_bucket(c.gib), c.bucket) << c.gib;
        EXPECT_EQ(t::local_possible(c.gib), c.local) << c.gib;
    }
}

TEST(Telemetry, MemTotalOfMeminfo) {
    // MemTotal is in units of 1024 bytes: 7,340,032 / 1,048,576 = 7.0 GiB. Without that line the
    // result is 0.
    EXPECT_DOUBLE_EQ(t::mem_total_gib("MemFree: 12 kB\nMemTotal:       7340032 kB\n"), 7.0);
    EXPECT_DOUBLE_EQ(t::mem_total_gib("MemFree: 12 kB\n"), 0.0);
    EXPECT_GT(t::machine_mem_total_gib(), 0.0);
}

TEST(Telemetry, FirstStartReplacesAnInvalidIdAndAFailedDrawChangesNothing) {
    lumova::util::LocalDateTime today;
    today.year = 2026;
    today.month = 5;
    today.day = 1;
    auto draw = [] {
        return std::expected<std::string, std::string>("11111111-2222-4333-8444-555555555555");
    };
    t::InstallRecord known{"0f8e2d4c-1a2b-4c3d-8e9f-0123456789ab", "2025-01-01"};
    EXPECT_EQ(t::apply_first_start(known, today, std::nullopt, draw), t::StartOutcome::Known);
    EXPECT_EQ(known.installed, "2025-01-01");

    for (const char* invalid : {"", "0F8E2D4C-1A2B-4C3D-8E9F-0123456789AB", "abc",
                                "0f8e2d4c-1a2b-5c3d-8e9f-0123456789ab"}) {
        // The date goes with the identifier: once that is invalid, the stored 2020-01-01 is
        // replaced by today as well.
        t::InstallRecord r{invalid, "2020-01-01"};
        EXPECT_EQ(t::apply_first_start(r, today, std::nullopt, draw), t::StartOutcome::FirstStart);
        EXPECT_EQ(r.install, "11111111-2222-4333-8444-555555555555");
        EXPECT_EQ(r.installed, "2026-05-01");
    }
    t::InstallRecord r{"", ""};
    auto failing = [] {
        return std::expected<std::string, std::string>(
            std::unexpected("source de hasard indisponible"));
    };
    // After a failed draw both fields stay empty, so the next start finds no valid identifier and
    // can try again.
    EXPECT_EQ(t::apply_first_start(r, today, std::nullopt, failing), t::StartOutcome::DrawFailed);
    EXPECT_EQ(r.install, "");
    EXPECT_EQ(r.installed, "");
}

}  // namespace
