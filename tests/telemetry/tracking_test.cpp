// Requests, dictations and bar openings turned into events; the first-week activation.
#include "telemetry/tracking.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "telemetry/record.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"

namespace lumova::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each bucket includes its lower bound and excludes its upper one: 49 words are "<50" and 50 are
// "50-200"; 119 seconds are "30s-2min" and 120 are "2min+".
TEST(TrackingTables, BucketsMillisecondsCategoriesAndKinds) {
    EXPECT_EQ(words_bucket(0), "<50");
    EXPECT_EQ(words_bucket(49), "<50");
    EXPECT_EQ(words_bucket(50), "50-200");
    EXPECT_EQ(words_bucket(199), "50-200");
    EXPECT_EQ(words_bucket(200), "200-1000");
    EXPECT_EQ(words_bucket(4999), "1000-5000");
    EXPECT_EQ(words_bucket(5000), "5000+");
    EXPECT_EQ(dictation_duration_bucket(9), "<10s");
    EXPECT_EQ(dictation_duration_bucket(10), "10-30s");
    EXPECT_EQ(dictation_duration_bucket(119), "30s-2min");
    EXPECT_EQ(dictation_duration_bucket(120), "2min+");
    EXPECT_EQ(rounded_ms(1249ms), 1200);
    // Durations go to the nearest hundred with the half rounded up, so 1249 gives 1200 and 1250
    // gives 1300. The result stays between 0 and one hour.
    EXPECT_EQ(rounded_ms(1250ms), 1300);
    EXPECT_EQ(rounded_ms(2h), 3'600'000);
    EXPECT_EQ(rounded_ms(3'599'951ms), 3'600'000);
    EXPECT_EQ(rounded_ms(-5ms), 0);
    // 1249.999999 ms must give 1200: rounding first to whole milliseconds would make it 1250, and
    // then 1300.
    EXPECT_EQ(rounded_ms(1'249'999'999ns), 1200);
    struct App {
        std::optional<std::string> name;
        const char* category;
    } apps[] = {
        {"Gmail", "mail"},      {"Outlook web", "mail"},   {"Notion", "traitement_texte"},
        {"Excel", "tableur"},   {"HubSpot", "messagerie"}, {"un navigateur web", "navigateur"},
        {"outlook", "autre"},   {"Messenger", "autre"},    {"Google Chat", "autre"},
        {std::nullopt, "autre"}};
    // Near matches are not enough: "outlook" gives "autre" although "Outlook web" gives "mail". An
    // absent name also gives "autre".
    for (const auto& a : apps) EXPECT_EQ(app_category(a.name), a.category) << a.name.value_or("-");
    struct Kind {
        std::optional<std::string> content;
        const char* name;
        const char* kind;
    } kinds[] = {{"image", "photo.pdf", "image"},
                 {"audio", "x.m4a", "audio"},
                 {"scan", "a.pdf", "scan"},
                 {std::nullopt, "NOTES.MD", "word"},
                 {std::nullopt, "budget.xlsm", "tableur"},
                 {std::nullopt, "slides.odp", "presentation"},
                 {std::nullopt, "courriel.msg", "email"},
                 {std::nullopt, "sans-extension", "pdf"},
                 {std::nullopt, "archive.tar.gz", "pdf"}};
    // A given content wins over the extension, so "photo.pdf" sent as "image" is an image. Without
    // it the extension decides, whatever its case, and an unknown or missing one gives "pdf".
    for (const auto& k : kinds) EXPECT_EQ(file_kind(k.content, k.name), k.kind) << k.name;
}

// The name is optional because the record seam may be called without one; named() compares against
// a text, so it skips such events.
struct Recorded {
    std::optional<std::string> name;
    Json props;
};

// Runs the tracking functions against a temporary home, with the seams keeping events and log
// lines in memory. The tracking itself lives outside the fixture, so it has to be reset around
// each test.
class TrackingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-tracking-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::unsetenv("LUMOVA_TELEMETRY");
        // A request or dictation left pending by an earlier test would otherwise be closed here
        // and counted among this test's events.
        reset_tracking();
        TrackingSeams s;
        s.record = [this](const std::optional<std::string>& name, Json props) {
            std::lock_guard l(m_);
            events_.push_back({name, std::move(props)});
        };
        s.log = [this](const std::string& line) { logs_.push_back(line); };
        set_tracking_seams(std::move(s));
        // Receives true for a dictation that ended "vide" and false for one that gave words.
        hooks_.report_empty_dictation = [this](bool empty) { empties_.push_back(empty); };
    }
    void TearDown() override {
        // The seams' lambdas hold `this`, so they must be gone before the fixture is destroyed.
        // The clock is put back too, or a day fixed by one test would carry into the next.
        set_tracking_seams({});
        util::set_clock(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Gives copies in the order of recording, so the caller can read them after the lock is
    // released.
    std::vector<Recorded> named(const std::string& n) {
        std::lock_guard l(m_);
        std::vector<Recorded> out;
        for (auto& e : events_)
            if (e.name == n) out.push_back(e);
        return out;
    }
    void on_day(int y, int mo, int d) {
        std::tm tm{};
        // tm counts years from 1900 and months from 0: 1 March 2026 is 126, 2, 1. timegm reads the
        // fields as UTC, and noon keeps the same calendar date in time zones less than twelve
        // hours away.
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = 12;
        util::set_clock(std::make_shared<util::FixedClock>(
            std::chrono::system_clock::from_time_t(timegm(&tm))));
    }
    // Starting is not enough for an outcome to be recorded: the tests hand the context to
    // set_pending_action first. "Gmail" is what makes `appli` read "mail".
    std::shared_ptr<ActionContext> request(const std::string& skill = "rediger") {
        return start_action_tracking(skill, "ecrire", 12, false, std::string("Gmail"), {});
    }

    fs::path root_;
    // Guards events_; take it before reading or clearing the list directly.
    std::mutex m_;
    std::vector<Recorded> events_;
    std::vector<bool> empties_;
    TrackingHooks hooks_;
    std::vector<std::string> logs_;
};

// The second opening closes the pending request as "annule". The third finds nothing pending,
// which is why three openings give one action.
TEST_F(TrackingTest, TwoOpeningsRecordAPendingRequestOnceAsCancelled) {
    track_bar_opened("selection");
    auto ctx = request();
    set_pending_action(*ctx, KnownEngine::Local, 12, 1);
    track_bar_opened("vide");
    track_bar_opened("presse_papiers");
    EXPECT_EQ(named("barre_ouverte").size(), 3u);
    auto actions = named("action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].props["issue"], "annule");
    // The entry is the one in force when the request started, not that of the later openings,
    // which bar_entry() reports.
    EXPECT_EQ(actions[0].props["entree"], "selection");
    EXPECT_EQ(actions[0].props["appli"], "mail");
    EXPECT_EQ(actions[0].props["ia"], "local");
    EXPECT_EQ(actions[0].props["parties"], 1);
    EXPECT_EQ(bar_entry(), "presse_papiers");
}

// A finished dictation waits for what becomes of it. Starting a request settles it as inserted
// with "skill" as its follow-up, so the insertion outcome that comes next belongs to the request.
TEST_F(TrackingTest, DictationUsedByASkillThenTheRequestsOwnOutcome) {
    // The values checked below come from here: 120 seconds give "2min+", 1249 ms give 1200, 49
    // words give "<50", `true` gives "talkie" and "remote" gives "cloud".
    finish_dictation_tracking(hooks_, "remote", true, 120, 1249ms, 49, std::nullopt);
    EXPECT_EQ(empties_, std::vector<bool>{false});
    EXPECT_EQ(logs_.back(), "dictée : terminée, 49 mot(s), texte prêt, cloud");
    auto ctx = request();
    auto dictees = named("dictee");
    ASSERT_EQ(dictees.size(), 1u);
    EXPECT_EQ(dictees[0].props["issue"], "insere");
    EXPECT_EQ(dictees[0].props["suite"], "skill");
    EXPECT_EQ(dictees[0].props["mode"], "talkie");
    EXPECT_EQ(dictees[0].props["duree"], "2min+");
    EXPECT_EQ(dictees[0].props["mots"], "<50");
    EXPECT_EQ(dictees[0].props["latence_ms"], 1200);
    EXPECT_EQ(dictees[0].props["ia"], "cloud");
    set_pending_action(*ctx, KnownEngine::Cloud, std::nullopt, 2);
    record_insertion_outcome(true);
    auto actions = named("action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].props["issue"], "insere");
}

// Three endings in turn: "vide" given at the finish, a failed insertion that becomes "erreur", and
// a close without any use that becomes "annule".
TEST_F(TrackingTest, DictationOutcomes) {
    finish_dictation_tracking(hooks_, "", false, 3, 10ms, 0, std::string("vide"));
    EXPECT_EQ(empties_, std::vector<bool>{true});
    EXPECT_EQ(logs_.back(), "dictée : terminée, 0 mot(s), vide, aucune IA");
    finish_dictation_tracking(hooks_, "local", false, 3, 10ms, 5, std::nullopt);
    record_insertion_outcome(false);
    finish_dictation_tracking(hooks_, "local", false, 3, 10ms, 5, std::nullopt);
    close_pending_dictation();
    close_pending_dictation();  // nothing left
    auto d = named("dictee");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].props["issue"], "vide");
    // The engine name was empty, so the key is left out rather than sent with an empty value.
    EXPECT_FALSE(d[0].props.contains("ia"));
    EXPECT_EQ(d[1].props["issue"], "erreur");
    EXPECT_EQ(d[1].props["mode"], "silence");
    EXPECT_EQ(d[2].props["issue"], "annule");
    EXPECT_EQ(d[2].props["suite"], "aucune");
    EXPECT_TRUE(named("action").empty());  // a failed paste of a dictation leaves requests alone
}

TEST_F(TrackingTest, SwitchedEnginesAndMissingFirstAnswer) {
    auto ctx = request();
    // `false` notes the cloud and `true` the local engine. Having seen both sets `bascule`, and
    // with an unknown final engine neither can be named, so `ia` is left out.
    ctx->note_engine(false);
    ctx->note_engine(true);
    auto props = build_timing_props(*ctx, KnownEngine::Unknown);
    EXPECT_EQ(props["bascule"], true);
    EXPECT_FALSE(props.contains("ia"));
    // No first answer was noted, so the latency falls back to the whole duration.
    EXPECT_EQ(props["latence_ms"], props["duree_ms"]);

    auto cloud_only = request();
    cloud_only->note_engine(false);
    // With a single engine noted, that one names `ia` even though the final engine is unknown.
    EXPECT_EQ(build_timing_props(*cloud_only, KnownEngine::Unknown)["ia"], "cloud");
}

TEST_F(TrackingTest, FilesOfARequest) {
    using F = TrackingInputs::File;
    struct Case {
        std::optional<std::vector<F>> files;
        std::optional<std::string> fichier;
    } cases[] = {
        {std::vector<F>{{"word", false}, {"tableur", true}}, "tableur"},
        {std::vector<F>{{"word", true}, {"image", true}}, "plusieurs"},
        {std::vector<F>{{"email", false}}, "email"},
        {std::vector<F>{}, "pdf"},
        {std::nullopt, std::nullopt},
    };
    // A flagged file outweighs unflagged ones: an unflagged "word" beside a flagged "tableur"
    // gives "tableur". Two flagged kinds give "plusieurs". An empty list gives "pdf", while an
    // absent list leaves the key out.
    for (const auto& c : cases) {
        TrackingInputs in;
        in.files = c.files;
        in.offline = true;
        auto ctx = start_action_tracking("resumer", "lire", std::nullopt, true, std::nullopt, in);
        // The entry is "fichier" even in the row without a file list, so it does not depend on
        // that list.
        EXPECT_EQ(ctx->properties["entree"], "fichier");
        EXPECT_EQ(ctx->properties["hors_ligne"], true);
        EXPECT_FALSE(ctx->properties.contains("taille"));
        if (c.fichier)
            EXPECT_EQ(ctx->properties["fichier"], *c.fichier);
        else
            EXPECT_FALSE(ctx->properties.contains("fichier"));
    }
}

TEST_F(TrackingTest, RelancesCountOnThePendingRequest) {
    auto ctx = request();
    // The size given here replaces the 12 from the start, hence "1000-5000" below, and the 5000
    // parts are capped at 1000.
    set_pending_action(*ctx, KnownEngine::Local, 3000, 5000);
    bump_relances();
    bump_relances();
    close_pending_action("copie");
    auto a = named("action");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].props["relances"], 2);
    EXPECT_EQ(a[0].props["parties"], 1000);
    EXPECT_EQ(a[0].props["taille"], "1000-5000");
}

TEST_F(TrackingTest, RelancesStopAtTheSchemasHundredAndRestartFromAnythingElse) {
    const struct {
        const char* name;
        Json start;  // null: the key removed
        int bumps;
        int expected;
    } cases[] = {
        {"from 0, 101 follow-ups", 0, 101, 100},
        {"from 99", 99, 1, 100},
        {"at 100", 100, 3, 100},
        {"from 3", 3, 1, 4},
        {"absent", nullptr, 1, 1},
        {"a text", "trois", 1, 1},
        {"negative", -4, 1, 1},
        {"a fraction", 2.5, 1, 1},
    };
    // A start that is not a whole number of 0 or more counts as 0, so one follow-up gives 1. From
    // 99 one follow-up reaches 100, and from 100 three more change nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard l(m_);
            // All rows share one fixture; without this the earlier rows' actions would break the
            // count of one.
            events_.clear();
        }
        auto ctx = request();
        if (c.start.is_null())
            ctx->properties.erase("relances");
        else
            ctx->properties["relances"] = c.start;
        // Comes after the start value is put in the context, so that the follow-ups count from it.
        set_pending_action(*ctx, KnownEngine::Local, 3, 0);
        for (int i = 0; i < c.bumps; ++i) bump_relances();
        close_pending_action("copie");
        auto a = named("action");
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].props["relances"], c.expected);
    }
}

TEST_F(TrackingTest, ActivationAfterThreeUsesOnTwoDays) {
    {
        // Held across load, change and save, so that another holder of the lock cannot write in
        // between and be overwritten.
        std::lock_guard lock(state_lock());
        State s = load_telemetry_state();
        s.installed = "2026-03-01";
        save_telemetry_state(s);
    }
    auto use = [&](const std::string& outcome) {
        auto ctx = request();
        set_pending_action(*ctx, KnownEngine::Local, 1, 1);
        close_pending_action(outcome);
    };
    // Five requests on the installation day, but "annule" and "erreur" are not uses: the count is
    // 3, all on day 0. One day is not enough to activate.
    on_day(2026, 3, 1);
    use("insere");
    use("copie");
    use("annule");
    use("erreur");
    use("envoye");
    State s = load_telemetry_state();
    EXPECT_EQ(s.used_count, 3u);
    EXPECT_EQ(s.used_days, std::vector<std::uint32_t>{0});
    EXPECT_FALSE(s.activated);
    EXPECT_TRUE(named("activation").empty());
    // Days are kept as distances from the installation: 3 March is day 2 after 1 March. The fourth
    // use brings the second day, and with it the activation.
    on_day(2026, 3, 3);
    use("insere");
    s = load_telemetry_state();
    EXPECT_EQ(s.used_days, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(s.activated);
    auto act = named("activation");
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0].props["jours"], 2);
    use("insere");
    // Once activated, a further use changes neither the count nor the events.
    EXPECT_EQ(load_telemetry_state().used_count, 4u);
    EXPECT_EQ(named("activation").size(), 1u);
}

TEST_F(TrackingTest, UsesAfterTheFirstWeekDoNotCount) {
    {
        std::lock_guard lock(state_lock());
        State s = load_telemetry_state();
        s.installed = "2026-03-01";
        save_telemetry_state(s);
    }
    // 8 March is day 7 after 1 March; the first week covers days 0 to 6, so this use is just
    // outside it.
    on_day(2026, 3, 8);
    auto ctx = request();
    set_pending_action(*ctx, KnownEngine::Local, 1, 1);
    close_pending_action("insere");
    State s = load_telemetry_state();
    EXPECT_EQ(s.used_count, 0u);
    EXPECT_TRUE(s.used_days.empty());
}

}  // namespace
}  // namespace lumova::telemetry
