// The update-status, installation-id, tracking and bar-dismissal rows through the dispatcher.
#include "commands/account_commands.hpp"

#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "os/summon.hpp"
#include "stats/stats.hpp"
#include "telemetry/state.hpp"
#include "telemetry/state_store.hpp"
#include "updates/status.hpp"

namespace {

using namespace lumova;
using namespace lumova::test;

// What the hooks were asked to do, filled during a command and read by the test afterwards.
struct Seen {
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> closed;
    int dictations_closed = 0;
};

// Runs commands through a real table whose hooks write to seen instead of doing their work. Each
// test has its own home, dispatcher and records.
class TrackingRows : public ::testing::Test {
protected:
    void SetUp() override {
        commands::CommandHooks h;
        h.record_event = [this](shell::App&, const std::string& name, Json props) {
            seen.events.emplace_back(name, std::move(props));
        };
        h.close_pending_action = [this](shell::App&, const std::string& o) {
            seen.closed.push_back(o);
        };
        h.close_pending_dictation = [this](shell::App&) { ++seen.dictations_closed; };
        dispatcher = table_dispatcher_lending(std::move(h));
    }
    // The update slot and the stats seams belong to the process, not to the fixture. Left in
    // place, the seams would keep references to a finished test's local variables.
    void TearDown() override {
        updates::publish_update_status(std::nullopt);
        stats::set_stats_seams({});
    }
    // Two layers can fail: the outer value is empty when no row handles the name, the inner one
    // holds the command's error. Either records a failure before returning null, so a caller that
    // expects null cannot pass by accident.
    Json ok(std::string name, Json args = Json::object()) {
        auto r = call(*dispatcher, std::move(name), std::move(args));
        if (!r || !r->has_value()) {
            ADD_FAILURE() << (r ? r->error() : std::string("pas traité"));
            return nullptr;
        }
        return **r;
    }
    TempHome home;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    Seen seen;
};

TEST_F(TrackingRows, UpdateStatusFollowsTheSlot) {
    EXPECT_TRUE(ok("update_status").is_null());
    updates::publish_update_status(updates::UpdateStatus{"1.4.0", 42, false});
    EXPECT_EQ(ok("update_status").dump(), R"({"version":"1.4.0","percent":42,"restarting":false})");
    updates::publish_update_status(updates::UpdateStatus{"1.4.0", std::nullopt, true});
    // An unknown percentage stays in the object as null; the key is not dropped.
    EXPECT_EQ(ok("update_status").dump(),
              R"({"version":"1.4.0","percent":null,"restarting":true})");
    updates::publish_update_status(std::nullopt);
    EXPECT_TRUE(ok("update_status").is_null());
}

TEST_F(TrackingRows, InstallIdOnlyWhenWellFormed) {
    EXPECT_TRUE(ok("install_id").is_null());  // first start: no record yet
    struct Case {
        std::string stored;
        bool valid;
    };
    // Only the lower-case version 4 form is given out. The second value is the first in capitals,
    // the third has 3 where the version digit 4 belongs, and the last is empty.
    const std::vector<Case> cases = {
        {"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f", true},
        {"3F2B8C1E-9D4A-4B6F-8E2D-1A2B3C4D5E6F", false},
        {"3f2b8c1e-9d4a-3b6f-8e2d-1a2b3c4d5e6f", false},
        {"", false},
    };
    for (const auto& c : cases) {
        telemetry::State s;
        s.install = c.stored;
        // Saved again on each turn while the dispatcher stays the same, so the command has to read
        // the stored record every time.
        telemetry::save_telemetry_state(s);
        Json got = ok("install_id");
        if (c.valid)
            EXPECT_EQ(got, Json(c.stored));
        else
            EXPECT_TRUE(got.is_null()) << c.stored;
    }
}

TEST_F(TrackingRows, TrackViewMapsThePageTable) {
    // Several views share one page, and the match is exact: "Settings" with a capital maps to an
    // empty page just like an unknown name.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"home", "accueil"},   {"write", "accueil"},     {"dictate", "accueil"},
        {"account", "compte"}, {"settings", "reglages"}, {"Settings", ""},
        {"autre", ""},
    };
    for (const auto& [view, page] : table) EXPECT_EQ(commands::page_of_view(view), page) << view;
    ok("track_view", Json{{"view", "settings"}});
    EXPECT_EQ(commands::last_main_page(), "reglages");
    // An unknown view is accepted without error but leaves the last page as it was.
    ok("track_view", Json{{"view", "inconnue"}});
    EXPECT_EQ(commands::last_main_page(), "reglages");
    ok("track_view", Json{{"view", "account"}});
    EXPECT_EQ(commands::last_main_page(), "compte");
}

TEST_F(TrackingRows, SuggestionAndCopyAreRecorded) {
    ok("track_suggestion", Json{{"id", "resume"}, {"moment", "apres"}, {"issue", "acceptee"}});
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].first, "suggestion");
    // The keys come out in alphabetical order, not in the order they were passed, because this
    // Json type sorts them.
    EXPECT_EQ(seen.events[0].second.dump(),
              R"({"id":"resume","issue":"acceptee","moment":"apres"})");
    ok("track_copy");
    EXPECT_EQ(seen.closed, std::vector<std::string>{"copie"});
}

TEST_F(TrackingRows, HidePopupSettlesWhatWasPendingAndShowsTheMilestoneOnce) {
    std::vector<stats::UsageSummary> toasts;
    stats::StatsSeams s;
    s.stats_changed = [](shell::App&) {};
    s.show_toast = [&](shell::App&, const stats::UsageSummary& u) { toasts.push_back(u); };
    stats::set_stats_seams(s);
    // An app without an implementation is enough here, as both stats seams ignore the one they
    // receive.
    shell::App none{nullptr};
    // A milestone left pending by an earlier test would show up in the counts below, so it is used
    // up first and the list is then cleared.
    stats::show_milestone_toast(none);  // nothing pending from elsewhere
    toasts.clear();

    // The generation is a process-wide counter, so the test compares with its value beforehand and
    // not with a fixed number.
    const auto before = os::summon_generation().load();
    EXPECT_TRUE(ok("hide_popup").is_null());
    EXPECT_EQ(os::summon_generation().load(), before + 1);
    EXPECT_EQ(seen.closed, std::vector<std::string>{"annule"});
    EXPECT_EQ(seen.dictations_closed, 1);
    EXPECT_TRUE(toasts.empty());

    stats::record_usage(none, stats::Written{"rediger", 1300}, false);  // 3900 s: one hour
    ok("hide_popup");
    ok("hide_popup");
    // Two hides follow the recording but only one toast appears: the first hide uses up the
    // pending milestone and the second finds none.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].hours, 1u);
}

}  // namespace
