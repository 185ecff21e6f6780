// The account client against the loopback cloud: addresses, statuses, the session expiry, the
// clock offset, the debounce, the sign-in and the sign-out.
#include "account/account.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "shell/bare_app.hpp"
#include "telemetry/state_store.hpp"
#include "util/http.hpp"

namespace {

using namespace lumova;
using account::Json;
namespace fs = std::filesystem;

// What the hooks of a test have seen. The counters are atomic and m guards forgotten, so a hook
// may run on another thread than the one that checks.
struct Counters {
    std::atomic<int> account_events{0};
    std::atomic<int> compte_cree{0};
    std::vector<std::string> forgotten;
    std::mutex m;
};

// Gives each test a home of its own, a loopback cloud as the remote and hooks that count into
// counters. Environment variables, the vault and the seams outlive a test, so SetUp sets them anew
// each time.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-account-XXXXXX";
        root = mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::unsetenv("LUMOVA_API_TOKEN");
        ::unsetenv("LUMOVA_TELEMETRY");
        // Clears a vault left by an earlier test: a failed ASSERT returns before that test's own
        // reset.
        settings::set_token_vault(nullptr);
        set_remote(cloud.url() + "/v1");
        account::AccountSeams s;
        s.emit_account = [this](shell::App&) { ++counters.account_events; };
        account::AccountHooks hooks;
        hooks.record_event = [this](shell::App&, const std::string& name) {
            if (name == "compte_cree") ++counters.compte_cree;
        };
        hooks.forget_token = [this](const std::string& t) {
            std::lock_guard lock(counters.m);
            counters.forgotten.push_back(t);
        };
        app.manage(std::make_shared<const account::AccountHooks>(std::move(hooks)));
        s.debounce = std::chrono::milliseconds(150);
        s.timeout = std::chrono::milliseconds(3000);
        account::set_account_seams(std::move(s));
    }
    void TearDown() override {
        // The callbacks in the seams capture this, so they are replaced before the fixture goes
        // away.
        account::set_account_seams({});
        ::unsetenv("LUMOVA_API_URL");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The environment override: a loopback address in the file itself is repaired away.
    static void set_remote(const std::string& url) { ::setenv("LUMOVA_API_URL", url.c_str(), 1); }
    // A failed ASSERT here ends this helper only, not the test that called it. account_me is
    // filled too, so that a sign-out can be seen to clear it.
    static void sign_in(const std::string& token = "tok-stored-abcdef") {
        ASSERT_TRUE(settings::update_settings([&](settings::Settings& s) {
            s.account = settings::Account{"marie@example.org", token, false};
            s.account_me = Json{{"email", "marie@example.org"}};
        }));
    }
    static bool signed_in() { return settings::load_settings().account.has_value(); }

    fs::path root;
    fakes::FakeCloud cloud;
    Counters counters;
    // Members are destroyed in reverse order: app goes first, while the cloud and the counters its
    // hooks use still exist.
    shell::App app = test::bare_app();
};

TEST_F(AccountTest, TrimsSpacesAndTrailingSlashesOfTheAddress) {
    set_remote("  " + cloud.url() + "/v1///  ");
    auto r = account::account_request_code(app, "a@b.fr");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(cloud.count("/v1/auth/code"), 1u);
}

TEST_F(AccountTest, AnAddressOfOnlySlashesOrSpacesIsNotConfigured) {
    for (const char* url : {"///", "   ", " / / "}) {
        set_remote(url);
        auto r = account::account_request_code(app, "a@b.fr");
        ASSERT_FALSE(r) << url;
        if (std::string(url) == " / / ") continue;  // "/ /" is not empty: it just fails to parse
        EXPECT_EQ(r.error(), "Le serveur lumova n'est pas configuré.") << url;
    }
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AccountTest, CodeRequestSendsSortedBodyAndLanguageWithoutToken) {
    // Signed in on purpose: the empty Authorization header below then shows that the token is held
    // back, not that there was none.
    sign_in();
    ASSERT_TRUE(account::account_request_code(app, "a@b.fr"));
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, R"({"email":"a@b.fr","language":"fr"})");
    EXPECT_EQ(reqs[0].header("x-lumova-language"), "fr");
    EXPECT_EQ(reqs[0].header("Authorization"), "");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

struct StatusCase {
    int status;
    std::string body;
    std::optional<std::string> error;  // none: success with null
};

TEST_F(AccountTest, StatusesAndErrorBodies) {
    // The message is taken from error.message, even an empty one. An error that is a plain string,
    // or an empty body or object, falls back to the status line, and a code without a standard
    // reason gets a placeholder. On success a body that is not JSON counts as null.
    const std::vector<StatusCase> cases = {
        {204, "", std::nullopt},
        {200, "pas du json", std::nullopt},
        {400, R"({"error":"mauvais"})", "Erreur du serveur (400 Bad Request)."},
        {400, R"({"error":{"message":""}})", ""},
        {422, R"({"error":{"message":"Adresse refusée"}})", "Adresse refusée"},
        {404, "", "Erreur du serveur (404 Not Found)."},
        {599, "{}", "Erreur du serveur (599 <unknown status code>)."},
        {401, R"({"error":{"message":"Code invalide"}})", "Code invalide"},
    };
    sign_in();
    for (const auto& c : cases) {
        cloud.set("auth_code.status", std::to_string(c.status));
        cloud.set("auth_code.body", c.body);
        auto r = account::account_request(app, account::Method::Post, "/auth/code",
                                          Json{{"email", "x"}}, false);
        if (c.error) {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error(), *c.error) << c.status;
        } else {
            ASSERT_TRUE(r) << c.status << " " << r.error();
            EXPECT_TRUE(r->is_null()) << c.status;
        }
    }
    // A 401 to a request without the token leaves the account alone.
    EXPECT_TRUE(signed_in());
    EXPECT_EQ(counters.account_events.load(), 0);
}

// The sign-out must be complete when the call returns: the account and its cached data are gone,
// one event was sent and the token was handed to the hook.
TEST_F(AccountTest, A401ToMeSignsOutBeforeTheError) {
    sign_in("tok-expired-zzzzzz");
    cloud.set("me.status", "401");
    auto r = account::fetch_account_me(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ta session a expiré. Reconnecte-toi avec ton email.");
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(settings::load_settings().account_me.has_value() &&
                 !settings::load_settings().account_me->is_null());
    EXPECT_EQ(counters.account_events.load(), 1);
    EXPECT_EQ(cloud.requests().at(0).header("Authorization"), "Bearer tok-expired-zzzzzz");
    std::lock_guard lock(counters.m);
    EXPECT_EQ(counters.forgotten, std::vector<std::string>{"tok-expired-zzzzzz"});
}

// A refresh without an account succeeds with null, as there is nothing to do, while a direct
// request that needs the token is an error.
TEST_F(AccountTest, NoAccountMeansNoRequest) {
    auto r = account::account_refresh(app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    auto direct = account::account_request(app, account::Method::Get, "/me", std::nullopt, true);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "Connecte-toi d'abord.");
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(counters.account_events.load(), 0);
}

TEST_F(AccountTest, DateHeaderSetsTheOffsetAndAMissingOneKeepsIt) {
    sign_in();
    // A server clock one day behind ours, whatever today is.
    auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(24);
    std::time_t t = std::chrono::system_clock::to_time_t(yesterday);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    cloud.set("date", buf);
    auto r = account::fetch_account_me(app);
    ASSERT_TRUE(r) << r.error();
    std::int64_t off = account::clock_offset_ms();
    // Server time minus local time: one day behind is -86,400,000 ms. Five seconds either way
    // absorb the header's whole seconds and the time the request takes.
    EXPECT_LT(off, -86'395'000);
    EXPECT_GT(off, -86'405'000);
    EXPECT_EQ((**r)["clockOffset"].get<std::int64_t>(), off);

    // The next answer has no Date header but a new body, so the stored plan shows that the fresh
    // data arrived while the offset stayed.
    cloud.unset("date");
    cloud.set("me.body", R"({"email":"marie@example.org","plan":"pro"})");
    auto again = account::fetch_account_me(app);
    ASSERT_TRUE(again);
    EXPECT_EQ((**again)["clockOffset"].get<std::int64_t>(), off);
    auto stored = settings::load_settings().account_me;
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["plan"], "pro");
    EXPECT_EQ((*stored)["clockOffset"].get<std::int64_t>(), off);

    // Unusable headers leave it too.
    for (const char* bad : {"demain", "Sun, 06 Nov 1994 08:49:37 GMT\x01"}) {
        // The second value differs from a good date by a trailing control character; if its 1994
        // date were accepted, the offset would jump by decades.
        cloud.set("date", bad);
        ASSERT_TRUE(account::fetch_account_me(app));
        EXPECT_EQ(account::clock_offset_ms(), off) << bad;
    }
}

// One instant in the three forms HTTP allows: the usual one, one with the year as 94, and one with
// the day padded by a space.
TEST_F(AccountTest, TheThreeDateFormsParse) {
    for (const char* d : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994"})
        EXPECT_EQ(util::parse_http_date(d), std::optional<std::int64_t>(784111777)) << d;
}

TEST_F(AccountTest, FiveQuickRefreshesGiveOneRequest) {
    sign_in();
    for (int i = 0; i < 5; ++i) account::account_refresh_debounced(app);
    // Waits up to 5 s (500 times 10 ms) for the first request, so a slow machine does not fail the
    // test.
    for (int i = 0; i < 500 && cloud.count("/v1/me") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // More than three times the 150 ms debounce: a second refresh still pending would show up in
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(cloud.count("/v1/me"), 1u);
}

// The typed and the returned address differ in case, which shows that the service's spelling is
// the one stored.
TEST_F(AccountTest, VerifyStoresTheServiceEmailAndRecordsTheAccountOnce) {
    cloud.set("auth_verify.body",
              R"({"token":"tok-first-999999","me":{"email":"Marie@Example.org","plan":"free"}})");
    auto r = account::account_verify(app, "marie@example.org", "123456");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["email"], "Marie@Example.org");
    EXPECT_TRUE(r->contains("clockOffset"));
    auto s = settings::load_settings();
    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->email, "Marie@Example.org");
    EXPECT_EQ(s.account->token, "tok-first-999999");
    EXPECT_EQ(cloud.requests().at(0).body,
              R"({"code":"123456","email":"marie@example.org","language":"fr"})");
    EXPECT_EQ(counters.compte_cree.load(), 1);
    EXPECT_TRUE(telemetry::load_telemetry_state().account_created);

    // Signing in again after a sign-out must not count as a new account. The events are three:
    // sign-in, sign-out, sign-in.
    ASSERT_TRUE(account::account_logout(app));
    ASSERT_TRUE(account::account_verify(app, "marie@example.org", "654321"));
    EXPECT_EQ(counters.compte_cree.load(), 1);
    EXPECT_EQ(counters.account_events.load(), 3);
}

// An empty token is still text and is accepted. The leading space in the typed address shows that
// it is stored as given.
TEST_F(AccountTest, VerifyWithoutMeSignsInWithTheTypedAddress) {
    cloud.set("auth_verify.body", R"({"token":""})");
    auto r = account::account_verify(app, " tape@example.org", "1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    auto s = settings::load_settings();
    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->email, " tape@example.org");
    EXPECT_TRUE(!s.account_me || s.account_me->is_null());
}

TEST_F(AccountTest, VerifyWithoutATextTokenStoresNothing) {
    // In turn: no token, a token that is a number, an answer that is not an object, and no JSON at
    // all.
    for (const char* body : {R"({"me":{}})", R"({"token":5})", "[]", "nope"}) {
        cloud.set("auth_verify.body", body);
        auto r = account::account_verify(app, "a@b.fr", "1");
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), "Réponse inattendue du serveur.") << body;
    }
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(counters.account_events.load(), 0);
    EXPECT_EQ(counters.compte_cree.load(), 0);
}

TEST_F(AccountTest, OptedOutVerifyLeavesTheTelemetryRecordAlone) {
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ASSERT_TRUE(account::account_verify(app, "a@b.fr", "1"));
    ::unsetenv("LUMOVA_TELEMETRY");
    EXPECT_EQ(counters.compte_cree.load(), 0);
    EXPECT_FALSE(telemetry::load_telemetry_state().account_created);
    // Looked up after load_telemetry_state too, so neither the sign-in nor the reading has created
    // the file.
    EXPECT_FALSE(fs::exists(root / "data" / "io.lumova.desktop" / "telemetry.json"));
}

TEST_F(AccountTest, LogoutOfflineStillSignsOut) {
    sign_in("tok-offline-111111");
    // Stopped after the sign-in, so the sign-out has a token but no server to tell. It must still
    // succeed, clear the account and hand the token to the hook.
    cloud.stop();
    auto r = account::account_logout(app);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(counters.account_events.load(), 1);
    std::lock_guard lock(counters.m);
    EXPECT_EQ(counters.forgotten, std::vector<std::string>{"tok-offline-111111"});
}

TEST_F(AccountTest, UnreachableServer) {
    cloud.stop();
    auto r = account::account_request_code(app, "a@b.fr");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Le serveur lumova est injoignable (connexion Internet ?).");
}

// A secret store that never answers in time: the token stays unknown.
class StalledVault : public settings::TokenVault {
public:
    // Answers at once and ignores the time limit, so the test sees the outcome of a stalled store
    // without waiting for one.
    settings::VaultLookup lookup(const std::string&, std::chrono::milliseconds) override {
        return {settings::VaultOutcome::Unavailable, {}};
    }
    settings::VaultOutcome store(const std::string&, const std::string&,
                                 std::chrono::milliseconds) override {
        return settings::VaultOutcome::Unavailable;
    }
    settings::VaultOutcome clear(std::chrono::milliseconds) override {
        return settings::VaultOutcome::Unavailable;
    }
};

TEST_F(AccountTest, AnUnknownTokenIsNeverSentAndNeverSignsOut) {
    // The file leaves the token to the keyring, which does not answer. Nothing has opened
    // this home's settings yet, so the file is read as written.
    auto file = root / "data" / "io.lumova.desktop" / "settings.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"settings":{"account":{"email":"marie@example.org","token":""}}})";
    // Must come before the first load_settings: the empty token in the file becomes token_unknown
    // through this vault.
    settings::set_token_vault(std::make_shared<StalledVault>());
    ASSERT_TRUE(settings::load_settings().account->token_unknown);

    // A trap: if a request did go out, this 401 would sign the user out and the checks below would
    // fail.
    cloud.set("me.status", "401");
    auto r = account::account_refresh(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Le trousseau de clés ne répond pas encore : réessaie dans un instant.");
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(signed_in());
    EXPECT_EQ(counters.account_events.load(), 0);
    settings::set_token_vault(nullptr);
}

}  // namespace

// The status alone must decide: a 401 signs out even when its body is huge or never ends, and
// without the body being kept in memory.
TEST_F(AccountTest, ARefusedSessionSignsOutWhateverTheLengthOfItsBody) {
    constexpr std::uint64_t MiB = 1ull << 20;
    fakes::HostileServer hostile;
    set_remote(hostile.url() + "/v1");
    struct Case {
        const char* name;
        fakes::HostileAnswer answer;
    } cases[] = {
        {"4 MiB announced", {.status = 401, .fill_bytes = 4 * MiB, .length = 4 * MiB}},
        {"endless, compressed", {.status = 401, .endless = true, .gzip = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside the loop because the case before has signed out.
        sign_in();
        hostile.answer("/v1/me", c.answer);
        fakes::PeakMemory peak;
        peak.start();
        auto r = account::fetch_account_me(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Ta session a expiré. Reconnecte-toi avec ton email.");
        EXPECT_FALSE(signed_in());
        EXPECT_LT(peak.growth(), fakes::bounded_growth);
    }
}

// An answer over the size limit and one over the time-out give different errors, and neither may
// touch the session: a single sign_in serves all the cases.
TEST_F(AccountTest, AnAnswerTooLargeOrTooSlowFailsAndTheNextOneWorks) {
    constexpr std::uint64_t GiB = 1ull << 30;
    fakes::HostileServer hostile;
    set_remote(hostile.url() + "/v1");
    sign_in();
    // The size cases get a time-out a loaded machine cannot reach before the size limit, so each
    // case ends on the limit it is about.
    using std::chrono::milliseconds;
    // The refusal of 1 GiB expects the size error, not the text for status 500, as its body passes
    // the limit. The drip sends one byte every 20 ms, about 25 in 500 ms: data keeps coming, so
    // only a limit on the whole transfer stops it.
    struct Case {
        const char* name;
        fakes::HostileAnswer answer;
        milliseconds timeout;
        std::string want;
    } cases[] = {
        {"endless, compressed",
         {.head = "{\"email\":\"", .endless = true, .gzip = true},
         milliseconds(60000),
         "Réponse inattendue du serveur."},
        {"a refusal of 1 GiB",
         {.status = 500, .fill_bytes = GiB, .length = GiB},
         milliseconds(60000),
         "Réponse inattendue du serveur."},
        {"a drip past the time-out",
         {.head = "{", .endless = true, .piece_bytes = 1, .pace_ms = 20},
         milliseconds(500),
         "Le serveur lumova est injoignable (connexion Internet ?)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A changed copy of the current seams, so the callbacks of SetUp stay in place.
        auto seams = account::account_seams();
        seams.timeout = c.timeout;
        account::set_account_seams(seams);
        hostile.answer("/v1/me", c.answer);
        fakes::PeakMemory peak;
        peak.start();
        auto r = account::fetch_account_me(app);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        EXPECT_LT(peak.growth(), fakes::bounded_growth);
        EXPECT_TRUE(signed_in());
    }
    // Back to the usual time-out and the normal cloud: the same app and session must work, which
    // shows that the failed transfers do not block the next one.
    auto seams = account::account_seams();
    seams.timeout = milliseconds(3000);
    account::set_account_seams(seams);
    set_remote(cloud.url() + "/v1");
    auto me = account::fetch_account_me(app);
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ((**me)["email"], "marie@example.org");
}
