/*
 * Checks the calendar, encoding, hashing, file and number helpers against fixed answers, mostly
 * from small tables, with conversions also run backwards or in pieces. Two tests replace state
 * shared by the whole process, the clock and the random source, and must put it back before they
 * end. Failures are expected as values: an empty optional, an error text or a zero.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "util/clock.hpp"
#include "util/encoding.hpp"
#include "util/paths.hpp"

namespace u = lumova::util;

TEST(Clock, CivilDatesAndWeekdays) {
    struct Case {
        int y, m, d, weekday;
    };
    // Weekdays count from Monday as 0, so Thursday 1 January 1970 is 3. The rows include a leap
    // day, the day after a February in a year divisible by 400, and a date before 1970.
    const Case cases[] = {
        {1970, 1, 1, 3}, {2026, 12, 15, 1}, {2024, 2, 29, 3}, {2000, 3, 1, 2}, {1969, 12, 31, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(u::weekday_of(c.y, c.m, c.d), c.weekday) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        u::civil_from_days(u::days_from_civil(c.y, c.m, c.d), y, m, d);
        EXPECT_EQ(std::tie(y, m, d), std::tie(c.y, c.m, c.d));
    }
    EXPECT_EQ(u::days_in_month(2024, 2), 29);
    // 1900 is divisible by 100 but not by 400, so it is not a leap year.
    EXPECT_EQ(u::days_in_month(1900, 2), 28);
}

TEST(Clock, FixedClockGivesLocalTimeWithOffset) {
    // 2026-12-31 23:30 UTC, seen from UTC+1: already the next year.
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1798759800));
    auto fixed = std::make_shared<u::FixedClock>(t, 3600);
    u::set_clock(fixed);
    auto local = u::clock().local_now();
    EXPECT_EQ(local.year, 2027);
    EXPECT_EQ(local.month, 1);
    EXPECT_EQ(local.day, 1);
    EXPECT_EQ(local.hour, 0);
    EXPECT_EQ(local.minute, 30);
    // 1 January 2027 is a Friday, 4 when Monday is 0: the weekday must follow the local date, not
    // the UTC one.
    EXPECT_EQ(local.weekday, 4);
    // The offset shifts only the local fields; the timestamp stays in UTC.
    EXPECT_EQ(u::now_ms(), 1798759800000);
    u::set_clock(nullptr);
}

TEST(Encoding, Base64IsStrict) {
    EXPECT_EQ(u::base64_encode("lumova"), "bHVtb3Zh");
    EXPECT_EQ(u::base64_encode("ab"), "YWI=");
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"", ""},
        {"YWJ=", std::nullopt},  // unused bits set
        {"YR==", std::nullopt},
        {"YQ", std::nullopt},     // padding missing
        {"Y Q==", std::nullopt},  // white space
        {"YQ==YQ==", std::nullopt},
        {"YW*=", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(u::base64_decode(c.text), c.bytes) << c.text;
    // These bytes use both letters that differ from plain base64, "-" for "+" and "_" for "/", and
    // the padding is left off.
    EXPECT_EQ(u::base64url_encode("\xfb\xff"), "-_8");
}

TEST(Encoding, Sha256) {
    EXPECT_EQ(u::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    u::Sha256 h;
    h.update("a");
    h.update("bc");
    EXPECT_EQ(h.hex_digest(), u::sha256_hex("abc"));
}

TEST(Paths, XdgRulesAndAtomicWrite) {
    auto tmp =
        std::filesystem::temp_directory_path() / ("lumova-paths-" + std::to_string(getpid()));
    setenv("HOME", tmp.c_str(), 1);
    // The XDG rules require absolute paths, so a relative one is ignored and the default under
    // HOME applies.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(u::data_dir(), tmp / ".local/share/io.lumova.desktop");
    setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    EXPECT_EQ(u::data_dir(), tmp / "data/io.lumova.desktop");
    auto file = u::data_dir() / "x.json";
    ASSERT_EQ(u::write_file_atomic(file, "{}"), std::nullopt);
    // Writes over an existing file, which must be replaced whole. An empty optional means no
    // error.
    ASSERT_EQ(u::write_file_atomic(file, "{\"a\":1}"), std::nullopt);
    EXPECT_EQ(u::read_file(file), "{\"a\":1}");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(u::data_dir())) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
    std::filesystem::remove_all(tmp);
}

TEST(Encoding, SipHash) {
    std::string key, msg;
    for (int i = 0; i < 16; ++i) key.push_back(static_cast<char>(i));
    for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
    EXPECT_EQ(u::siphash(key, 2, 4, msg), 0xa129ca6149be45e5ull);
    EXPECT_EQ(u::siphash13(std::string("\xff", 1)), 0x30406ea523c53defull);
    EXPECT_EQ(u::siphash13("Bonjour\xff"), 0x813dd2e72167e152ull);
    // A key that is not 16 bytes long gives 0 instead of an error, so a caller cannot tell it from
    // a hash that happens to be 0.
    EXPECT_EQ(u::siphash("short", 1, 3, "x"), 0u);
}

TEST(Encoding, TryRandomBytes) {
    auto a = u::try_random_bytes(16);
    auto b = u::try_random_bytes(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
    u::testing::fail_random_source(true);
    auto failed = u::try_random_bytes(16);
    // Switched back before the assertions, because a failing ASSERT leaves the test at once and
    // the source would stay broken for later tests.
    u::testing::fail_random_source(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "source de hasard indisponible");
    EXPECT_TRUE(u::try_random_bytes(1));
}

TEST(ShortestDouble, PrintsTheFloatsShortestDecimal) {
    struct Case {
        float in;
        const char* json;
    } cases[] = {{0.4f, "0.4"}, {0.5f, "0.5"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.1f, "0.1"}, {0.33333334f, "0.33333334"}};
    // Simply widening 0.4f to double would print 0.4000000059604645; the helper must return the
    // double that prints as the float's own short form.
    for (auto c : cases) EXPECT_EQ(nlohmann::json(lumova::util::shortest_double(c.in)).dump(), c.json) << c.in;
}
