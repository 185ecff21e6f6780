// The set-up's decisions that need no window: migrations, the site-context rule, the telemetry
// first start and the start line.
#include <gtest/gtest.h>

#include "lib/setup.hpp"

namespace lib = lumova::lib;
namespace st = lumova::settings;

namespace {

// Each test builds its own values by hand, passes the clock, the environment token or the
// identifier draw in as plain arguments, and compares the result or the object changed in place.
// The migration tests start from default settings and set only the fields under test, so the two
// migration flags decide what happens. The refresh rule is a table around one stored sheet, and
// the telemetry test calls the same function again on a record it already filled, so the order of
// those two calls matters.
TEST(Migrations, TokenAndShortcuts) {
    const struct {
        const char* shortcut;
        const char* dictation;
        // Rows differ on purpose between no value, an empty string and bytes that are not valid
        // UTF-8: the last three all end as an empty token, and only "jeton" is copied.
        std::optional<std::string> env_token;
        const char* want_shortcut;
        const char* want_dictation;
        const char* want_token;
    } cases[] = {
        {"CommandOrControl+Shift+K", "CommandOrControl+Shift+Space", std::nullopt, "Alt+K", "Alt+M",
         ""},
        {"commandorcontrol+shift+k", "CommandOrControl+Shift+space", "jeton",
         "commandorcontrol+shift+k", "CommandOrControl+Shift+space", "jeton"},
        {"Alt+K", "Alt+M", std::string("\xff\xfe"), "Alt+K", "Alt+M", ""},
        {"Ctrl+Alt+L", "Alt+M", std::string(""), "Ctrl+Alt+L", "Alt+M", ""},
    };
    // In the first row both old shortcuts match exactly and become Alt+K and Alt+M. In the second
    // only the letter case differs, and both are kept as typed.
    for (const auto& c : cases) {
        st::Settings s = st::default_settings();
        s.shortcut = c.shortcut;
        s.dictation_shortcut = c.dictation;
        // A token is stored beforehand so that the rows wanting an empty one prove the migration
        // overwrites it, even when the environment offers nothing usable.
        s.remote_token = "ancien";
        ASSERT_TRUE(lib::needs_migration(s));
        lib::migrate_settings(s, c.env_token);
        EXPECT_EQ(s.shortcut, c.want_shortcut);
        EXPECT_EQ(s.dictation_shortcut, c.want_dictation);
        EXPECT_EQ(s.remote_token, c.want_token);
        EXPECT_TRUE(s.accounts && s.alt_shortcuts);
        // The migration sets both flags itself, which is what keeps it from running again over
        // later choices.
        EXPECT_FALSE(lib::needs_migration(s));
    }
    // Each flag guards its own migration.
    st::Settings s = st::default_settings();
    // With accounts already set, the stored token survives although the environment offers
    // "autre", while the shortcut still changes because alt_shortcuts is unset.
    s.accounts = true;
    s.remote_token = "garde";
    s.shortcut = "CommandOrControl+Shift+K";
    lib::migrate_settings(s, "autre");
    EXPECT_EQ(s.remote_token, "garde");
    EXPECT_EQ(s.shortcut, "Alt+K");
    s = st::default_settings();
    // The mirror case: the shortcut flag protects the old shortcut, and the token is still
    // replaced.
    s.alt_shortcuts = true;
    s.shortcut = "CommandOrControl+Shift+K";
    lib::migrate_settings(s, "autre");
    EXPECT_EQ(s.shortcut, "CommandOrControl+Shift+K");
    EXPECT_EQ(s.remote_token, "autre");
}

TEST(AccountOrToken, BlankTokensDoNotCount) {
    st::Settings s = st::default_settings();
    EXPECT_FALSE(lib::has_account_or_token(s));
    // Only whitespace counts as no token, yet " x " below counts, so the check looks for a
    // non-blank character.
    s.remote_token = " \t\n";
    EXPECT_FALSE(lib::has_account_or_token(s));
    s.remote_token = " x ";
    EXPECT_TRUE(lib::has_account_or_token(s));
    s.remote_token.clear();
    // The token is cleared first so that only the account can give the answer. A
    // default-constructed account is enough: its presence counts, not its content.
    s.account = st::Account{};
    EXPECT_TRUE(lib::has_account_or_token(s));
}

TEST(ContextRefresh, DueRule) {
    const std::vector<std::string> sites{"https://a.fr", "https://b.fr"};
    lumova::context::Sheet sheet;
    sheet.sites = sites;
    // All ages are measured from this instant. The limit is 30 x 24 x 3600 x 1000 = 2,592,000,000
    // ms, and the sheet is due only strictly beyond it.
    sheet.read_at_ms = 1'000'000'000'000;
    const std::int64_t read = 1'000'000'000'000;
    const struct {
        std::vector<std::string> profile;
        bool has_sheet;
        std::vector<std::string> sheet_sites;
        std::int64_t now;
        bool due;
    } cases[] = {
        {{}, false, {}, read, false},                                 // no sites
        {sites, false, {}, read, true},                               // no sheet
        {sites, true, sites, read + 2'592'000'000, false},            // exactly 30 days
        {sites, true, sites, read + 2'592'000'001, true},             // one millisecond more
        {sites, true, {"https://a.fr"}, read, true},                  // fewer sites
        {sites, true, {"https://b.fr", "https://a.fr"}, read, true},  // another order
        {sites, true, {"https://a.fr", "https://B.fr"}, read, true},  // not byte-equal
        {sites, true, sites, read - 5'000'000'000, false},            // read in the future
        {sites, true, sites, -1, false},                              // clock before 1970
    };
    for (const auto& c : cases) {
        std::optional<lumova::context::Sheet> stored;
        if (c.has_sheet) {
            stored = sheet;
            // Only the sites change from row to row; the reading time stays that of the shared
            // sheet.
            stored->sites = c.sheet_sites;
        }
        EXPECT_EQ(lib::context_refresh_due(c.profile, stored, c.now), c.due) << c.now;
    }
    // A clock before 1970 still refreshes a missing sheet: only the age test needs the clock.
    EXPECT_TRUE(lib::context_refresh_due(sites, std::nullopt, -1));
}

TEST(TelemetryStart, InstallationEventOnAFirstStartOnly) {
    lumova::util::LocalDateTime today;
    today.year = 2026;
    today.month = 12;
    today.day = 16;
    // A fixed identifier replaces the random draw, and the expected type lets the last case make
    // the draw fail.
    auto draw = [] {
        return std::expected<std::string, std::string>("11111111-2222-4333-8444-555555555555");
    };
    lumova::telemetry::InstallRecord record;
    auto event = lib::telemetry_first_start(record, today, std::nullopt, 7.6, draw);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), R"({"ram":"<8","local_possible":true})");
    EXPECT_EQ(record.installed, "2026-12-16");
    // The first call filled the record, so the same arguments now give no event.
    EXPECT_FALSE(lib::telemetry_first_start(record, today, std::nullopt, 7.6, draw));

    lumova::telemetry::InstallRecord small;
    // A known earlier day is recorded instead of today. With 6.9 the RAM class stays "<8" but
    // local_possible turns false, while 7.6 gave true, so the two properties use different limits.
    event = lib::telemetry_first_start(small, today, lumova::util::days_from_civil(2026, 1, 2), 6.9,
                                       draw);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), R"({"ram":"<8","local_possible":false})");
    EXPECT_EQ(small.installed, "2026-01-02");

    lumova::telemetry::InstallRecord failing;
    EXPECT_FALSE(lib::telemetry_first_start(failing, today, std::nullopt, 8, [] {
        return std::expected<std::string, std::string>(std::unexpected("non"));
    }));
    // A failed draw gives no event and leaves the identifier empty, so the record does not look
    // like a finished first start.
    EXPECT_EQ(failing.install, "");
}

TEST(StartLine, VersionSystemAndArchitecture) {
    EXPECT_EQ(lib::start_line("0.4.4"), "lumova 0.4.4 lancé (linux x86_64)");
}

}  // namespace
