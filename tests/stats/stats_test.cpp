// Usage statistics: what one use adds, the 60-day window, the milestones and their toast.
#include "stats/stats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "shell/json_store.hpp"

namespace {

using namespace lumova;
using stats::Json;
namespace fs = std::filesystem;

// A day number counted from 1 January 1970, the form that the day keys and firstDay take.
constexpr std::int64_t today = 20000;

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-stats-XXXXXX";
        root = mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        stats::StatsSeams s;
        s.stats_changed = [this](shell::App&) { ++changed; };
        s.show_toast = [this](shell::App&, const stats::UsageSummary& u) { toasts.push_back(u); };
        // One hour into day 20000, that is second 1,728,003,600, so dividing by 86400 gives back
        // today.
        s.now_seconds = [] { return today * 86400 + 3600; };
        stats::set_stats_seams(std::move(s));
        shell::App none{nullptr};
        stats::show_milestone_toast(none);  // nothing left from another test
        // The call above hands a leftover milestone to the new show_toast seam, which files it in
        // toasts, so the list has to be cleared after it and not before.
        toasts.clear();
    }
    void TearDown() override {
        // The seams capture this; they are replaced before the fixture goes, or a later call would
        // reach a destroyed object.
        stats::set_stats_seams({});
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::shared_ptr<shell::JsonStore> store() { return *shell::open_store(stats::stats_path()); }
    // Flushes the stores before reading, so the expectations are checked against what reached the
    // disk.
    Json file() {
        (void)shell::flush_all();
        return Json::parse(std::ifstream(stats::stats_path()));
    }
    void seed(Json days, Json lifetime) {
        store()->set("days", std::move(days));
        store()->set("lifetime", std::move(lifetime));
    }
    void record(const stats::UsageRecord& r, bool cloud = false) {
        stats::record_usage(app, r, cloud);
    }

    fs::path root;
    shell::App app{nullptr};
    std::atomic<int> changed{0};
    std::vector<stats::UsageSummary> toasts;
};

TEST_F(StatsTest, FirstUseEver) {
    // Written saves three seconds a unit: 400 give 1200.0, under the 3600 of the first milestone,
    // so none is pending below.
    record(stats::Written{"rediger", 400});
    Json f = file();
    EXPECT_EQ(
        f["days"].dump(),
        R"({"20000":{"cloud":0,"dictations":0,"local":1,"secondsSaved":1200.0,"texts":{"rediger":1}}})");
    EXPECT_EQ(f["lifetime"].dump(),
              R"({"count":1,"dictations":0,"firstDay":20000,"secondsSaved":1200.0,"texts":1})");
    EXPECT_FALSE(stats::pending_milestone());
    EXPECT_EQ(changed.load(), 1);
    EXPECT_EQ(stats::first_day(), std::optional<std::int64_t>(20000));
}

struct UseCase {
    stats::UsageRecord use;
    bool cloud;
    double seconds;
    std::uint32_t texts, dictations, local, cloud_uses;
};

TEST_F(StatsTest, WhatEachKindAdds) {
    // The same amount in each row sets the rates side by side: 100 seconds for Reworked and
    // Dictated, 300 for Written.
    const std::vector<UseCase> cases = {
        {stats::Reworked{"corriger", 100}, false, 100, 1, 0, 1, 0},
        {stats::Dictated{100}, true, 100, 0, 1, 0, 1},
        {stats::Written{"demande", 100}, true, 300, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        // Totals add up in the store, so each case needs a fresh directory. This first removes the
        // one made by gtest's own SetUp; gtest's closing TearDown then removes the last case's.
        TearDown();
        SetUp();
        record(c.use, c.cloud);
        Json day = file()["days"]["20000"];
        Json life = file()["lifetime"];
        EXPECT_EQ(day["secondsSaved"].get<double>(), c.seconds);
        EXPECT_EQ(life["texts"].get<std::uint32_t>(), c.texts);
        EXPECT_EQ(life["dictations"].get<std::uint32_t>(), c.dictations);
        EXPECT_EQ(day["dictations"].get<std::uint32_t>(), c.dictations);
        EXPECT_EQ(day["local"].get<std::uint32_t>(), c.local);
        EXPECT_EQ(day["cloud"].get<std::uint32_t>(), c.cloud_uses);
    }
}

// before and after are the saved seconds on either side of a use. An empty hours means that no
// milestone was passed; an empty next beside a filled hours means that none is left above it.
struct MilestoneCase {
    double before, after;
    std::optional<std::uint32_t> hours;
    std::optional<std::uint32_t> next;
};

TEST(Milestones, PassedMilestonesAsATable) {
    // Going from 0 to 7500 passes both 3600 and 7200 and yields the higher one, 2 hours, with 5
    // next. A start at exactly 3600 has already reached that milestone. 7,200,000 seconds are 2000
    // hours, after which no milestone follows.
    const std::vector<MilestoneCase> cases = {
        {3500, 3700, 1, 2},
        {3600, 3700, std::nullopt, std::nullopt},
        {0, 7500, 2, 5},
        {7'199'000, 7'201'000, 2000, std::nullopt},
        {7'201'000, 9'000'000, std::nullopt, std::nullopt},
        {0, 3599, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = stats::passed_milestone(c.before, c.after, 19990);
        ASSERT_EQ(m.has_value(), c.hours.has_value()) << c.before << " " << c.after;
        if (!m) continue;
        EXPECT_EQ(m->hours, *c.hours);
        EXPECT_EQ(m->next_hours, c.next);
        EXPECT_EQ(m->since_ms, 19990LL * 86'400'000);
    }
}

TEST_F(StatsTest, AMilestoneIsShownOnceAtTheNextDismissal) {
    seed(Json::object(), Json{{"count", 3},
                              {"texts", 3},
                              {"dictations", 0},
                              {"secondsSaved", 3500.0},
                              {"firstDay", 19990}});
    stats::show_milestone_toast(app);
    EXPECT_TRUE(toasts.empty());
    // 3500 + 200 = 3700 crosses 3600, so one hour becomes pending; the 3700 dictated further down
    // bring the total to 7400, past the two hours at 7200.
    record(stats::Reworked{"corriger", 200});
    ASSERT_TRUE(stats::pending_milestone());
    EXPECT_EQ(stats::summary_json(*stats::pending_milestone()).dump(),
              R"({"hours":1,"nextHours":2,"sinceMs":1727136000000})");
    // A second milestone before the dismissal replaces the first.
    record(stats::Dictated{3700});
    stats::show_milestone_toast(app);
    // The first call uses up the pending milestone, so this one adds no toast.
    stats::show_milestone_toast(app);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].hours, 2u);
}

TEST_F(StatsTest, SixtyDaysAreKept) {
    Json day = {{"texts", Json::object()}, {"dictations", 1}};
    // The window is today and the 59 days before it: 20000 - 59 = 19941 is the oldest day kept,
    // and 19940 falls out.
    seed(Json{{"19940", day}, {"19941", day}, {"20005", day}}, Json::object());
    record(stats::Dictated{1});
    Json days = file()["days"];
    EXPECT_FALSE(days.contains("19940"));
    EXPECT_TRUE(days.contains("19941"));
    EXPECT_TRUE(days.contains("20005"));  // a future day stays
    EXPECT_TRUE(days.contains("20000"));
}

TEST_F(StatsTest, OneBadDayEmptiesTheHistoryButKeepsTheTotals) {
    Json day = {{"dictations", 1}};
    // "abc" is no day number, and it costs the valid day 19999 its place too. The totals are read
    // apart from the days, so count still goes from 5 to 6 and the seconds from 900 to 910.
    seed(Json{{"19999", day}, {"abc", day}}, Json{{"count", 5},
                                                  {"texts", 4},
                                                  {"dictations", 1},
                                                  {"secondsSaved", 900},
                                                  {"firstDay", 19990}});
    record(stats::Dictated{10});
    Json f = file();
    EXPECT_EQ(f["days"].size(), 1u);
    EXPECT_TRUE(f["days"].contains("20000"));
    EXPECT_EQ(f["lifetime"]["count"], 6);
    EXPECT_EQ(f["lifetime"]["firstDay"], 19990);
    EXPECT_EQ(f["lifetime"]["secondsSaved"].get<double>(), 910.0);
}

TEST(ReadLifetime, FormsAsATable) {
    struct Case {
        std::string json;
        std::optional<stats::Lifetime> want;
    };
    // The array form goes by position (count, texts, dictations, secondsSaved, firstDay) and needs
    // its five values. The object form takes 0 for a missing field and ignores unknown ones, but a
    // negative or quoted count makes the whole value unreadable.
    const std::vector<Case> cases = {
        {"[5, 4, 1, 900, 19990]", stats::Lifetime{5, 4, 1, 900, 19990}},
        {R"({"count":2,"firstDay":7,"other":true})", stats::Lifetime{2, 0, 0, 0, 7}},
        {R"({"secondsSaved":12.5})", stats::Lifetime{0, 0, 0, 12.5, 0}},
        {"[5, 4, 1, 900]", std::nullopt},
        {R"({"count":-1})", std::nullopt},
        {R"({"count":"3"})", std::nullopt},
        {"42", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = stats::read_lifetime(Json::parse(c.json));
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.json;
        if (got) EXPECT_EQ(*got, *c.want) << c.json;
    }
}

TEST_F(StatsTest, AnUnreadableLifetimeRestartsTheTotalsToday) {
    // A plain string is neither of the two readable forms, so the use recorded next counts as the
    // first one, with today as firstDay.
    seed(Json::object(), "oups");
    record(stats::Written{"rediger", 1});
    EXPECT_EQ(file()["lifetime"]["count"], 1);
    EXPECT_EQ(file()["lifetime"]["firstDay"], today);
}

}  // namespace
