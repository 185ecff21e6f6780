/*
 * Exercises loading, saving and updating the settings record on real files, along with the account
 * token that moves between that file and a secret store. A test writes a file or starts without
 * one, calls the settings functions, then compares three places: the record returned, the file on
 * disk and the FakeVault in memory. The store's kept content, the token cache, the vault and its
 * timing belong to the process, so the fixture sets a new folder and vault for each test, and
 * tables move to a fresh folder for each case. Setting XDG_DATA_HOME is what switches folders, and
 * file_ has to follow it by hand.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "settings/stored_mode.hpp"
#include "settings/token_vault.hpp"
#include "util/encoding.hpp"
#include "util/paths.hpp"
#include "util/regex.hpp"

namespace fs = std::filesystem;
namespace st = lumova::settings;
using nlohmann::json;

namespace {

// Missing files give empty text: a search in it finds nothing, while stored() throws because empty
// text is no JSON.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or(""); }

// Creates the folders, replaces any earlier content and closes the stream at the end of the
// statement, so the text is on disk before the next load.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// \A and \z tie the pattern to the whole text, so 33 digits or a trailing newline do not pass,
// which `$` might let through.
bool is_install_id(const std::string& id) {
    static const lumova::util::Regex hex(R"(\A[0-9a-f]{32}\z)");
    return hex.is_match(id);
}

// A secret store in memory whose answers the test chooses.
class FakeVault final : public st::TokenVault {
public:
    // The call is counted before the mode is looked at, so refused tries show in the counter too;
    // the retry test depends on that.
    st::VaultLookup lookup(const std::string& email, std::chrono::milliseconds) override {
        std::lock_guard lock(m);
        ++lookups;
        // Any mode but Done is handed back as the answer and leaves the tokens alone, like a store
        // that is locked or away but has lost nothing.
        if (mode != st::VaultOutcome::Done) return {mode, {}};
        auto it = tokens.find(email);
        // NotFound is the answer of a store that works and has no such address, unlike the modes
        // for a store that cannot answer.
        if (it == tokens.end()) return {st::VaultOutcome::NotFound, {}};
        return {st::VaultOutcome::Done, it->second};
    }
    st::VaultOutcome store(const std::string& email, const std::string& token,
                           std::chrono::milliseconds) override {
        std::lock_guard lock(m);
        ++stores;
        if (mode != st::VaultOutcome::Done) return mode;
        // Holds one account at a time: storing for a second address removes the first, as the test
        // against the real keyring expects.
        tokens.clear();
        tokens[email] = token;
        return st::VaultOutcome::Done;
    }
    // Takes no address and empties the whole store. The counter lets tests tell a deliberate
    // sign-out from an account that merely vanished from the record.
    st::VaultOutcome clear(std::chrono::milliseconds) override {
        std::lock_guard lock(m);
        ++clears;
        if (mode != st::VaultOutcome::Done) return mode;
        tokens.clear();
        return st::VaultOutcome::Done;
    }
    std::mutex m;
    // Picks the answer of all three calls; a test switches it to make the store lock, leave or
    // come back.
    st::VaultOutcome mode = st::VaultOutcome::Done;
    std::map<std::string, std::string> tokens;
    int lookups = 0, stores = 0, clears = 0;
};

// Each test starts from an empty folder, without the two environment overrides a developer's shell
// might set, and with a vault the test can look into.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumova-settings-XXXXXX";
        root_ = mkdtemp(tmpl);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
        // The fixture shares ownership with the settings code, so the tests can read counters and
        // tokens of the very vault in use.
        vault_ = std::make_shared<FakeVault>();
        st::set_token_vault(vault_);
        // A test may have shortened the limits, and they last for the process, so each one starts
        // again from the defaults.
        st::set_token_timing(st::default_token_timing);
        file_ = root_ / "data" / "io.lumova.desktop" / "settings.json";
    }
    void TearDown() override {
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
        fs::remove_all(root_);
    }
    // The stored `settings` object as the file holds it.
    json stored() const { return json::parse(slurp(file_)).at("settings"); }
    // `others` gives the keys that stand beside "settings" in the file. Writes straight to disk
    // without going through the store, so it should come before the first load of that folder.
    void store_record(const json& record, const json& others = json::object()) const {
        json all = others;
        all["settings"] = record;
        write(file_, all.dump());
    }

    fs::path root_, file_;
    std::shared_ptr<FakeVault> vault_;
};

// A load without a file also writes one. The random identifier is the one value that cannot be
// predicted, so it is copied into the expected defaults before the comparison.
TEST_F(SettingsFile, FirstStartWritesTheDefaultRecordWithAnIdentifier) {
    ASSERT_FALSE(fs::exists(file_));
    const st::Settings s = st::load_settings();
    EXPECT_TRUE(is_install_id(s.install_id)) << s.install_id;
    st::Settings expected = st::default_settings();
    expected.install_id = s.install_id;
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.remote_url, "https://api.lumova.fr/v1");
    EXPECT_TRUE(s.keep_in_clipboard);
    EXPECT_EQ(s.dictation_silence, st::DictationSilence::Medium);

    ASSERT_TRUE(fs::exists(file_));
    EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const json record = stored();
    // Adding or removing a key of the record changes this count, which makes a change of the
    // file's format show up here.
    EXPECT_EQ(record.size(), 27u);
    EXPECT_EQ(record.at("installId"), s.install_id);
    EXPECT_EQ(record, st::serialize_settings<json>(s));
    // Keys come out in byte order.
    const std::string text = slurp(file_);
    EXPECT_LT(text.find("\"accountMe\""), text.find("\"altShortcuts\""));
    EXPECT_LT(text.find("\"altShortcuts\""), text.find("\"autostartInitialized\""));

    // The second load must find the identifier of the first; drawing again would give the
    // installation a new one at each start.
    EXPECT_EQ(st::load_settings().install_id, s.install_id);
}

TEST_F(SettingsFile, ReadingRulesAndTheSilenceMigration) {
    // An older false for dictationAutoStop becomes Never, but only as a real boolean and when no
    // dictationSilence is stored. In the row with both, "long" wins. In the unreadable rows the
    // other values fall back to the defaults.
    const struct {
        const char* record;
        bool readable;  // false: the default record is used
        st::DictationSilence silence;
    } cases[] = {
        {R"({"dictationAutoStop":false})", true, st::DictationSilence::Never},
        {R"({"dictationAutoStop":false,"dictationSilence":"long"})", true,
         st::DictationSilence::Long},
        {R"({"dictationAutoStop":true})", true, st::DictationSilence::Medium},
        {R"({"dictationAutoStop":"false"})", true, st::DictationSilence::Medium},
        {R"({"dictationSilence":{"short":null}})", true, st::DictationSilence::Short},
        // Unreadable record: the migration still looks at the stored value.
        {R"({"dictationAutoStop":false,"onboarded":"oui"})", false, st::DictationSilence::Never},
        {R"({"onboarded":"oui"})", false, st::DictationSilence::Medium},
        {R"({"dictationSilence":"Long"})", false, st::DictationSilence::Medium},
        {R"({"account":{"email":"a@b.c"}})", false, st::DictationSilence::Medium},
        {R"({"profile":null})", false, st::DictationSilence::Medium},
        {R"({"skillModes":{"traduire":"cloud"}})", false, st::DictationSilence::Medium},
        {R"({"localSpeed":{"tokensPerSecond":null,"model":"m"}})", false,
         st::DictationSilence::Medium},
        {R"([])", false, st::DictationSilence::Medium},
        {R"("texte")", false, st::DictationSilence::Medium},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh folder for each case: the store keeps a file's content for the process.
        ::setenv("XDG_DATA_HOME", (root_ / ("case" + std::to_string(n++))).c_str(), 1);
        json record = json::parse(c.record);
        // Works as a marker: "Ctrl+J" comes back only when the record was really read, otherwise
        // the default "Alt+K" shows. An array or a string has no place for it, and those rows are
        // unreadable anyway.
        if (record.is_object()) record["shortcut"] = "Ctrl+J";
        write(st::settings_path(), json{{"settings", record}}.dump());
        ::testing::internal::CaptureStderr();
        const st::Settings s = st::load_settings();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.dictation_silence, c.silence) << c.record;
        EXPECT_EQ(s.shortcut, c.readable ? "Ctrl+J" : "Alt+K") << c.record;
        EXPECT_TRUE(is_install_id(s.install_id)) << c.record;
        // Compared both ways: an unreadable record must be announced, and a readable one must not
        // be.
        EXPECT_EQ(logged.find("Réglages illisibles") != std::string::npos, !c.readable)
            << c.record << logged;
    }
}

// A save replaces the "settings" object as a whole and so drops the key it does not know there,
// while a key beside that object belongs to other code and has to survive.
TEST_F(SettingsFile, MissingKeysTakeTheirDefaultsAndUnknownKeysGo) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    store_record({{"shortcut", "Ctrl+Alt+L"}, {"someOldKey", 3}, {"installId", id}},
                 {{"remoteDesktopRestoreToken", "portal"}});
    st::Settings s = st::load_settings();
    EXPECT_EQ(s.shortcut, "Ctrl+Alt+L");
    EXPECT_TRUE(s.keep_in_clipboard);
    // The stored value has the right form, 32 lower-case hexadecimal digits; one of another form
    // would be replaced.
    EXPECT_EQ(s.install_id, id);  // a stored identifier is kept as it is
    ASSERT_TRUE(st::save_settings(s));
    const json all = json::parse(slurp(file_));
    EXPECT_FALSE(all.at("settings").contains("someOldKey"));
    EXPECT_EQ(all.at("remoteDesktopRestoreToken"), "portal");  // other keys are not ours
}

TEST_F(SettingsFile, LoopbackRepairAndEnvironmentOverrides) {
    const struct {
        const char* stored_url;
        const char* env_url;  // nullptr: unset
        const char* loaded;
    } cases[] = {
        {"http://localhost:8080/v1", nullptr, "https://api.lumova.fr/v1"},
        {"http://localhost:8080/v1", "https://autre.example/v1", "https://autre.example/v1"},
        {"https://proxy.example/?to=http://127.0.0.1/v1", nullptr, "https://api.lumova.fr/v1"},
        {"https://proxy.example/v1", nullptr, "https://proxy.example/v1"},
        {"http://LOCALHOST/v1", nullptr, "http://LOCALHOST/v1"},
        {"https://proxy.example/v1", "", ""},
        {"https://proxy.example/v1", " https://x/v1 ", " https://x/v1 "},
    };
    int n = 0;
    for (const auto& c : cases) {
        ::setenv("XDG_DATA_HOME", (root_ / ("case" + std::to_string(n++))).c_str(), 1);
        // The variable is removed explicitly, since the row before may have set it and it would
        // leak into this one.
        if (c.env_url)
            ::setenv("LUMOVA_API_URL", c.env_url, 1);
        else
            ::unsetenv("LUMOVA_API_URL");
        write(st::settings_path(), json{{"settings", {{"remoteUrl", c.stored_url}}}}.dump());
        EXPECT_EQ(st::load_settings().remote_url, c.loaded) << c.stored_url;
    }
    // An address that is not UTF-8 is ignored, but still counts as set (no repair).
    ::setenv("XDG_DATA_HOME", (root_ / "bad-utf8").c_str(), 1);
    ::setenv("LUMOVA_API_URL", "\xff\xfe", 1);
    // 0xff and 0xfe occur in no valid UTF-8 text, so the override cannot be used, and the stored
    // loopback address shows through unrepaired.
    write(st::settings_path(), json{{"settings", {{"remoteUrl", "http://localhost/v1"}}}}.dump());
    EXPECT_EQ(st::load_settings().remote_url, "http://localhost/v1");
}

// The file's remoteToken is ignored on load. The variable is read at each load, so the second one
// sees it although the record was already decoded.
TEST_F(SettingsFile, TheCloudTokenComesOnlyFromTheEnvironment) {
    store_record({{"remoteToken", "dans-le-fichier"}});
    EXPECT_EQ(st::load_settings().remote_token, "");
    ::setenv("LUMOVA_API_TOKEN", "de-l-environnement", 1);
    EXPECT_EQ(st::load_settings().remote_token, "de-l-environnement");
}

TEST_F(SettingsFile, SavingKeepsEnvironmentValuesOutOfTheFile) {
    store_record({{"remoteUrl", "https://stored.example/v1"}, {"remoteToken", "stored"}});
    ::setenv("LUMOVA_API_URL", "https://env.example/v1", 1);
    ::setenv("LUMOVA_API_TOKEN", "env-token", 1);
    // From here s carries the values of the environment, and saving it as it is would make them
    // permanent. The save has to put back what the file held for both keys.
    st::Settings s = st::load_settings();
    EXPECT_EQ(s.remote_url, "https://env.example/v1");
    s.onboarded = true;
    ASSERT_TRUE(st::save_settings(s));
    EXPECT_EQ(stored().at("remoteUrl"), "https://stored.example/v1");
    EXPECT_EQ(stored().at("remoteToken"), "stored");
    EXPECT_EQ(stored().at("onboarded"), true);

    // No previous record: the default address and an empty token.
    ::setenv("XDG_DATA_HOME", (root_ / "fresh").c_str(), 1);
    // file_ must follow the new folder, because stored() would otherwise go on reading the old
    // one.
    file_ = st::settings_path();
    // The same record now meets a folder without a file, so there is no earlier value to keep and
    // the defaults are written instead.
    ASSERT_TRUE(st::save_settings(s));
    EXPECT_EQ(stored().at("remoteUrl"), "https://api.lumova.fr/v1");
    EXPECT_EQ(stored().at("remoteToken"), "");

    // Without the variables the record's own values are written.
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_API_TOKEN");
    // Protection applies while the variable is set; now the caller's token reaches the file. The
    // load after it still gives an empty one, as it does not take this token from the file.
    s.remote_token = "mis-par-un-appelant";
    ASSERT_TRUE(st::save_settings(s));
    EXPECT_EQ(stored().at("remoteToken"), "mis-par-un-appelant");
    EXPECT_EQ(st::load_settings().remote_token, "");
}

TEST_F(SettingsFile, AnUnreadableRecordIsKeptAsideBeforeDefaultsReplaceIt) {
    // The text "oui" where a boolean belongs makes the whole record unreadable, and with it a name
    // and a token worth keeping.
    const json record = {{"onboarded", "oui"},
                         {"account", {{"email", "marie@example.fr"}, {"token", "t0k"}}},
                         {"profile", {{"name", "Marie"}}}};
    store_record(record);
    // Taken before the load, since the load itself replaces the file with the default record.
    const std::string original = slurp(file_);
    ::testing::internal::CaptureStderr();
    const st::Settings s = st::load_settings();
    (void)st::load_settings();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.account, std::nullopt);
    EXPECT_TRUE(is_install_id(s.install_id));

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file_.parent_path()))
        if (e.path().filename().string().starts_with("settings.json.unreadable-"))
            aside.push_back(e.path());
    // Two loads but one copy: the first put readable defaults in place, so the second had nothing
    // to set aside.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), original);
    // The copy holds the account's token in clear, so it must be as private as the file itself.
    EXPECT_EQ(fs::status(aside[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // One line, naming the copy and nothing of its content.
    EXPECT_EQ(logged, "Réglages illisibles : copie gardée dans " + aside[0].filename().string() +
                          ", réglages par défaut utilisés.\n");
    EXPECT_EQ(stored().at("installId"), s.install_id);
}

// One wrong-typed key: the record gives way to the defaults at once, but nobody signs out (the
// vault keeps the token) and the installation keeps its identifier.
TEST_F(SettingsFile, AnUnreadableRecordSignsNobodyOutAndKeepsTheIdentifier) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    // An empty kept_id marks the row whose stored identifier has the wrong form, so that a new one
    // is expected. In the measuredAtMs row the number is 2^64, one more than 64 unsigned bits can
    // hold; the JSON library reads it as floating point, and the field refuses it.
    struct Case {
        const char* name;
        const char* key;
        json value;
        std::string kept_id;  // the identifier the load gives
    } cases[] = {
        {"onboarded 1", "onboarded", 1, id},
        {"language 5", "language", 5, id},
        {"shortcut 1e308", "shortcut", 1e308, id},
        {"measuredAtMs 2^64", "localSpeed",
         json::parse(
             R"({"tokensPerSecond":20,"model":"m.gguf","measuredAtMs":18446744073709551616})"),
         id},
        {"an identifier not drawn by the program", "onboarded", "oui", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = root_ / ("case-" + std::to_string(n++));
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        file_ = data / "io.lumova.desktop" / "settings.json";
        // Without this, the token cached by the previous case could answer for this one. The vault
        // is filled again too, because each case ends by signing out and emptying it.
        st::reset_token_cache();
        vault_->tokens = {{"lea@exemple.fr", "jeton-du-trousseau"}};
        vault_->clears = 0;
        // The empty token in the account says that the real one is in the vault.
        json record = {{"onboarded", true},
                       {"installId", c.kept_id.empty() ? "0123-pas-un-identifiant" : id},
                       {"account", {{"email", "lea@exemple.fr"}, {"token", ""}}}};
        // Applied last, so a wrong "onboarded" overwrites the valid one given above.
        record[c.key] = c.value;
        store_record(record);
        ::testing::internal::CaptureStderr();
        const st::Settings s = st::load_settings();
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.account, std::nullopt);
        EXPECT_FALSE(s.onboarded);
        if (c.kept_id.empty())
            EXPECT_TRUE(is_install_id(s.install_id) && s.install_id != id) << s.install_id;
        else
            EXPECT_EQ(s.install_id, c.kept_id);
        // Replaced in the file at once, the token left in the vault.
        EXPECT_EQ(stored().at("installId"), s.install_id);
        EXPECT_EQ(stored().at("account"), nullptr);
        // The account is gone from the record, but nobody asked to sign out, so the vault must not
        // have been told to forget it.
        EXPECT_EQ(vault_->clears, 0);
        EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "jeton-du-trousseau");
        // Signing in again, then out, is the user's: that clears it.
        ASSERT_TRUE(st::update_settings([](st::Settings& x) {
            x.account = st::Account{"lea@exemple.fr", "jeton-2"};
        }));
        // Here the account is removed through an update, which is a real sign-out and does reach
        // the vault.
        ASSERT_TRUE(st::update_settings([](st::Settings& x) { x.account.reset(); }));
        EXPECT_TRUE(vault_->tokens.empty());
    }
}

TEST_F(SettingsFile, LoadsOfSeveralThreadsKeepTheUnreadableRecordWhole) {
    store_record({{"onboarded", "oui"}, {"profile", {{"name", "Marie"}}}});
    const std::string original = slurp(file_);
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> pool;
    // Eight loads meet the same unreadable record. Finding it, copying it and replacing it must be
    // one step, or a slower thread could copy the fresh defaults or leave a second copy.
    for (int t = 0; t < 8; ++t) pool.emplace_back([] { (void)st::load_settings(); });
    for (auto& th : pool) th.join();
    (void)::testing::internal::GetCapturedStderr();
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(file_.parent_path()))
        if (e.path().filename().string().starts_with("settings.json.unreadable-"))
            aside.push_back(e.path());
    // One copy, identical to the original, shows both that a single thread did the work and that
    // it read the record before the replacement.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), original);
}

TEST_F(SettingsFile, AFileThatIsNotJsonIsMovedAside) {
    // Cut off in the middle of `true`, as an interrupted write would leave it: the file as a whole
    // does not parse, unlike the wrong-typed records above.
    write(file_, "{\"settings\": {\"onboarded\": tru");
    ::testing::internal::CaptureStderr();
    const st::Settings s = st::load_settings();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.onboarded);
    bool found = false;
    for (const auto& e : fs::directory_iterator(file_.parent_path()))
        if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
            found = true;
            // The text is kept byte for byte; parsing and writing it again would be impossible
            // here.
            EXPECT_EQ(slurp(e.path()), "{\"settings\": {\"onboarded\": tru");
        }
    EXPECT_TRUE(found);
    EXPECT_NE(logged.find("settings.json illisible : mis de côté sous settings.json.unreadable-"),
              std::string::npos);
}

TEST_F(SettingsFile, ASaveThatFailsReportsTheStoresErrorAndKeepsTheRecordInMemory) {
    // Reading and replacing both fail on a folder, whatever rights the test runs with.
    fs::create_directories(file_);  // a folder where the file should be
    const st::Settings a = st::load_settings();
    EXPECT_TRUE(is_install_id(a.install_id));
    st::Settings changed = a;
    changed.onboarded = true;
    auto saved = st::save_settings(changed);
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
    // The kept content already holds the new record for this process.
    const st::Settings b = st::load_settings();
    // The identifier drawn by the first load is kept in memory although it could not be written,
    // so later loads do not draw another.
    EXPECT_EQ(b.install_id, a.install_id);
    EXPECT_TRUE(b.onboarded);
    EXPECT_TRUE(fs::is_directory(file_));
    // Leave the store clean, or its last flush at exit would write into a removed folder.
    fs::remove(file_);
    EXPECT_TRUE(st::save_settings(b));
}

// The counterpart of the failed save above: save_settings leaves the new record in memory,
// update_settings takes its change back. Callers who are told "failed" by an update can rely on
// the old values.
TEST_F(SettingsFile, AFailedUpdatePutsThePreviousRecordBack) {
    const st::Settings a = st::load_settings();
    // Gives the rollback a value of its own to return to: "it" is neither the default nor the
    // failed "de".
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.language = "it"; }));
    fs::remove(file_);
    fs::create_directories(file_);  // a folder where the file should be
    auto failed = st::update_settings([](st::Settings& s) {
        s.language = "de";
        s.onboarded = true;
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    // Told "failed", no later load sees the change.
    const st::Settings b = st::load_settings();
    // The file is gone by now, so "it" can come only from the record kept in memory.
    EXPECT_EQ(b.language, "it");
    EXPECT_FALSE(b.onboarded);
    EXPECT_EQ(b.install_id, a.install_id);
    fs::remove(file_);
    EXPECT_TRUE(st::save_settings(b));
}

// Loads keep the decoded record between changes: each folder must still read its own, and every
// change, from any thread, must reach the next load.
TEST_F(SettingsFile, EachFolderReadsItsOwnRecordAndEveryChangeReachesTheNextLoad) {
    const fs::path other = root_ / "autre";
    // Identifiers of 32 times 'a' and 32 times 'b' have the accepted form, so no load replaces
    // them, and they tell at once whose record was read.
    store_record({{"language", "de"}, {"installId", std::string(32, 'a')}});
    write(other / "io.lumova.desktop" / "settings.json",
          json{{"settings", {{"language", "it"}, {"installId", std::string(32, 'b')}}}}.dump());
    const std::string first = (root_ / "data").string();
    // Switching the variable is all it takes; the settings code has to notice the new folder at
    // the next call.
    auto in = [](const std::string& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); };

    EXPECT_EQ(st::load_settings().language, "de");
    in(other.string());
    EXPECT_EQ(st::load_settings().language, "it");
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.language = "es"; }));
    in(first);
    EXPECT_EQ(st::load_settings().language, "de");
    // This folder stores no engineMode, so the default is right, even though another folder was
    // read and changed in between.
    EXPECT_EQ(st::stored_engine_mode(), st::default_settings().engine_mode);
    in(other.string());
    EXPECT_EQ(st::load_settings().language, "es");

    in(first);
    for (int round = 0; round < 20; ++round) {
        // Even rounds store true and Remote, odd rounds false and Local. Both values flip in each
        // round, so a decoded record kept one change too long fails the very next check.
        const bool onboarded = round % 2 == 0;
        // The thread is joined before the checks, so the load is certain to come after the change;
        // what is tested is that it is seen across threads.
        std::thread([&] {
            ASSERT_TRUE(st::update_settings([&](st::Settings& s) {
                s.onboarded = onboarded;
                s.engine_mode = onboarded ? st::EngineMode::Remote : st::EngineMode::Local;
            }));
        }).join();
        EXPECT_EQ(st::load_settings().onboarded, onboarded) << round;
        EXPECT_EQ(st::stored_engine_mode(),
                  onboarded ? st::EngineMode::Remote : st::EngineMode::Local);
    }
    // Twenty changes in this folder kept its own identifier and did not pick up the other one's.
    EXPECT_EQ(st::load_settings().install_id, std::string(32, 'a'));
}

// Linux file systems commonly allow 255 bytes for a name, and 300 are used. Unlike the case of a
// folder in the file's place, nothing is kept between loads, so two loads give two identifiers.
TEST_F(SettingsFile, WhileTheStoreCannotBeOpenedEachLoadDrawsANewIdentifier) {
    // A folder name longer than the system allows: the file can be neither read nor written.
    ::setenv("XDG_DATA_HOME", (root_ / std::string(300, 'x')).c_str(), 1);
    ::setenv("LUMOVA_API_TOKEN", "de-l-environnement", 1);
    const st::Settings a = st::load_settings();
    const st::Settings b = st::load_settings();
    EXPECT_TRUE(is_install_id(a.install_id));
    EXPECT_TRUE(is_install_id(b.install_id));
    EXPECT_NE(a.install_id, b.install_id);
    // The overrides still apply to the default record.
    EXPECT_EQ(a.remote_token, "de-l-environnement");
    EXPECT_EQ(a.remote_url, "https://api.lumova.fr/v1");
    // The record is returned as usable, but saving it must report the failure with a text.
    auto saved = st::save_settings(a);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
}

TEST_F(SettingsFile, RoundTripOfEveryKey) {
    // Starts from a loaded record so that the identifier is already valid; an empty one would be
    // replaced and break the comparison at the end.
    st::Settings s = st::load_settings();
    s.shortcut = "Ctrl+Shift+Y";
    s.dictation_hold = true;
    s.dictation_silence = st::DictationSilence::Short;
    s.microphone = "alsa_input.usb";
    s.disabled_suggestions = {"traduire", "résumer"};
    s.engine_mode = st::EngineMode::Local;
    s.skill_modes = {{"dictee", st::EngineMode::Remote}};
    s.account_me = nlohmann::ordered_json::parse(R"({"plan":"gratuit","quota":{"left":3}})");
    s.local_speed = st::LocalSpeed{
        .tokens_per_second = 21.5, .model = "m.gguf", .samples = {{.write = 20, .at_ms = 5}}};
    s.keep_local_ready = false;
    s.calendar = "ics";
    s.send_to = "gmail";
    s.language = "de";
    s.profile = {.job = "comptable",
                 .sites = {"https://exemple.fr"},
                 .name = "Léa",
                 .register_ = st::Register::Tu};
    s.alt_shortcuts = s.accounts = true;
    ASSERT_TRUE(st::save_settings(s));
    EXPECT_EQ(st::load_settings(), s);
    // Reads the file without the store, whose kept content could hide a field that was not
    // written.
    auto again = st::deserialize_settings(json::parse(slurp(file_)).at("settings"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, s);
}

TEST_F(SettingsFile, ConcurrentWritersLoseNoUpdate) {
    // 8 threads with 25 additions each give 200 entries. Each update must read, change and write
    // as one step; with a separate load and save, two threads could start from the same list and
    // one entry would be lost.
    constexpr int threads = 8, each = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < each; ++i) {
                auto done = st::update_settings([&](st::Settings& s) {
                    s.disabled_suggestions.push_back(std::to_string(t) + "-" + std::to_string(i));
                });
                ASSERT_TRUE(done) << done.error();
            }
        });
    for (auto& th : pool) th.join();
    const st::Settings s = st::load_settings();
    EXPECT_EQ(s.disabled_suggestions.size(), static_cast<std::size_t>(threads * each));
    // The names run from "0-0" to "7-24" and are all different, so a set of 200 rules out one
    // entry lost and another added twice.
    EXPECT_EQ(
        std::set<std::string>(s.disabled_suggestions.begin(), s.disabled_suggestions.end()).size(),
        static_cast<std::size_t>(threads * each));
    // The file is counted too: the last write must hold all additions, not just the memory.
    EXPECT_EQ(stored().at("disabledSuggestions").size(), static_cast<std::size_t>(threads * each));
}

TEST_F(SettingsFile, ConcurrentFirstLoadsDrawOneIdentifier) {
    constexpr int threads = 8;
    // Sized beforehand, so each thread writes its own element and no lock is needed.
    std::vector<std::string> ids(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { ids[t] = st::load_settings().install_id; });
    for (auto& th : pool) th.join();
    // Drawing and storing must be one step: a thread that found no identifier and drew its own
    // would show up as a different value here.
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(stored().at("installId"), ids[0]);
}

// ---- the account token ----------------------------------------------------------------------

TEST_F(SettingsFile, ASignedInTokenGoesToTheVaultNotTheFile) {
    auto saved = st::update_settings([](st::Settings& s) {
        s.account = st::Account{"lea@exemple.fr", "jeton-1"};
    });
    ASSERT_TRUE(saved);
    // The address stays in the file with an empty token, which is how a later load knows to ask
    // the vault.
    EXPECT_EQ(stored().at("account"), json({{"email", "lea@exemple.fr"}, {"token", ""}}));
    EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "jeton-1");
    // Searches the whole text, so the token may not turn up under another key either.
    EXPECT_EQ(slurp(file_).find("jeton-1"), std::string::npos);

    const st::Settings s = st::load_settings();
    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->token, "jeton-1");
    EXPECT_FALSE(s.account->token_unknown);

    // Unchanged token: later saves do not touch the vault.
    const int stores = vault_->stores;
    // An unrelated change saves the whole record, account included; comparing the counter shows
    // that a token already stored is not sent again.
    ASSERT_TRUE(st::update_settings([](st::Settings& x) { x.onboarded = true; }));
    EXPECT_EQ(vault_->stores, stores);

    // A new process: the cache is empty and the first load does not wait for the vault.
    st::reset_token_cache();
    // Looks the token up ahead of the load, which then finds it in the cache.
    st::prefetch_account_token();
    EXPECT_EQ(st::load_settings().account->token, "jeton-1");

    // Signing out removes the stored token.
    ASSERT_TRUE(st::update_settings([](st::Settings& x) { x.account.reset(); }));
    EXPECT_TRUE(vault_->tokens.empty());
    EXPECT_EQ(stored().at("account"), nullptr);
}

TEST_F(SettingsFile, ATokenOfAnOlderFileMovesToTheVaultAtTheNextSave) {
    store_record({{"account", {{"email", "lea@exemple.fr"}, {"token", "ancien"}}},
                  {"installId", "0123456789abcdef0123456789abcdef"}});
    st::Settings s = st::load_settings();
    ASSERT_TRUE(s.account);
    EXPECT_EQ(s.account->token, "ancien");
    // Loading takes the token from the file and leaves it there; the move waits for a save, when
    // the file is written anyway.
    EXPECT_EQ(vault_->stores, 0);
    ASSERT_TRUE(st::save_settings(s));
    EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "ancien");
    // The file's token is emptied now that the vault has taken it; a refused store leaves it in
    // place, as a later test shows.
    EXPECT_EQ(stored().at("account").at("token"), "");
    EXPECT_EQ(st::load_settings().account->token, "ancien");
}

TEST_F(SettingsFile, AnUnknownTokenIsNeverWrittenBackNorLost) {
    // A locked or slow secret store, and one that is not on the bus yet although the file left
    // the token to it.
    for (const auto mode : {st::VaultOutcome::Unavailable, st::VaultOutcome::Absent}) {
        // The number shown is the enum's value, as the outcome has no printed name here.
        SCOPED_TRACE(static_cast<int>(mode));
        ::setenv("XDG_DATA_HOME",
                 (root_ / ("mode" + std::to_string(static_cast<int>(mode)))).c_str(), 1);
        file_ = st::settings_path();
        // A new vault for each mode, so that counters start at zero and nothing remembered about
        // the earlier one applies.
        vault_ = std::make_shared<FakeVault>();
        st::set_token_vault(vault_);
        st::set_token_timing(st::default_token_timing);
        // Put in directly and not through store(), so the counter still reads 0 when the test
        // checks that no store was made.
        vault_->tokens["lea@exemple.fr"] = "garde";
        store_record({{"account", {{"email", "lea@exemple.fr"}, {"token", ""}}},
                      {"installId", "0123456789abcdef0123456789abcdef"}});
        vault_->mode = mode;
        ::testing::internal::CaptureStderr();
        st::prefetch_account_token();

        st::Settings s = st::load_settings();
        ASSERT_TRUE(s.account);  // still signed in
        EXPECT_TRUE(s.account->token_unknown);
        EXPECT_EQ(s.account->token, "");
        s.onboarded = true;
        // The record in hand carries an empty token that means "not known". Taking it at face
        // value would store an empty token or clear the vault, and the account would be lost.
        ASSERT_TRUE(st::save_settings(s));
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(stored().at("account").at("token"), "");
        EXPECT_EQ(vault_->stores, 0);
        EXPECT_EQ(vault_->clears, 0);
        EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "garde");

        // Once the vault answers, a later look-up finds it.
        {
            std::lock_guard lock(vault_->m);
            vault_->mode = st::VaultOutcome::Done;
        }
        // With the default interval the failed look-up would hold back the next one; zero lets the
        // next load try again at once.
        st::set_token_timing({.lookup_limit = std::chrono::milliseconds(2000),
                              .retry_interval = std::chrono::milliseconds(0)});
        std::string token;
        // A load may return before the look-up has an answer, so the test asks up to 500 times, 10
        // ms apart, about 5 s at the most.
        for (int i = 0; i < 500 && token.empty(); ++i) {
            token = st::load_settings().account->token;
            if (token.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(token, "garde");
    }
}

TEST_F(SettingsFile, LookUpsAreRetriedAtMostEveryInterval) {
    store_record({{"account", {{"email", "lea@exemple.fr"}, {"token", ""}}},
                  {"installId", "0123456789abcdef0123456789abcdef"}});
    vault_->mode = st::VaultOutcome::Unavailable;
    st::prefetch_account_token();
    // Taken after the prefetch, so the twenty loads are measured against it whatever number of
    // tries the prefetch needed.
    const int after_prefetch = vault_->lookups;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(st::load_settings().account->token_unknown);
    EXPECT_EQ(vault_->lookups, after_prefetch);  // within 30 s of the last try: no new look-up
}

TEST_F(SettingsFile, WithoutAnySecretStoreTheTokenStaysInTheFile) {
    st::set_token_vault(nullptr);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(st::update_settings([](st::Settings& s) {
        s.account = st::Account{"lea@exemple.fr", "jeton"};
    }));
    // A second save, without a change of the token, checks that the token stays in the file and
    // that the notice is not printed again.
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored().at("account").at("token"), "jeton");
    // With the token in clear in the file, reading and writing for the owner alone is what
    // protects it.
    EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(st::load_settings().account->token, "jeton");
    // One line, without the token.
    EXPECT_EQ(
        logged,
        "Aucun trousseau de clés (Secret Service) sur la session : le jeton du compte reste dans "
        "settings.json.\n");
}

TEST_F(SettingsFile, ARefusedStoreKeepsTheTokenInTheFileUntilTheVaultTakesIt) {
    vault_->mode = st::VaultOutcome::Unavailable;
    ::testing::internal::CaptureStderr();
    // The update succeeds although the vault refuses: the file is the fallback, and signing in
    // does not depend on the keyring.
    ASSERT_TRUE(st::update_settings([](st::Settings& s) {
        s.account = st::Account{"lea@exemple.fr", "jeton"};
    }));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored().at("account").at("token"), "jeton");
    EXPECT_EQ(logged.find("jeton\""), std::string::npos);
    EXPECT_NE(logged.find("Trousseau de clés indisponible"), std::string::npos);

    vault_->mode = st::VaultOutcome::Done;
    st::set_token_timing({.lookup_limit = std::chrono::milliseconds(2000),
                          .retry_interval = std::chrono::milliseconds(0)});
    // The change concerns another field, but each save tries to move a token still in the file,
    // and now the vault accepts it.
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
    EXPECT_EQ(stored().at("account").at("token"), "");
    EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "jeton");
}

}  // namespace

namespace {

// A locked keyring is said once per change: retries that fail again stay quiet, and the line
// comes back only after the vault took a token and then refused again.
TEST_F(SettingsFile, AnUnavailableKeyringIsLoggedOncePerChangeOfState) {
    // A zero interval lets each save try the vault again; with the default, silence could simply
    // mean that no try was made.
    st::set_token_timing({.lookup_limit = std::chrono::milliseconds(2000),
                          .retry_interval = std::chrono::milliseconds(0)});
    // Counts how often the notice occurs by searching on from one character past the last match.
    const auto lines = [](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find("Trousseau de clés indisponible"); at != std::string::npos;
             at = text.find("Trousseau de clés indisponible", at + 1))
            ++n;
        return n;
    };
    // Signs in with one token after the other, each new so that it has to be stored, and returns
    // what was logged for the whole series.
    const auto save_tokens = [](std::vector<std::string> tokens) {
        ::testing::internal::CaptureStderr();
        for (const auto& token : tokens) {
            EXPECT_TRUE(st::update_settings([&](st::Settings& s) {
                s.account = st::Account{"lea@exemple.fr", token};
            }));
        }
        return ::testing::internal::GetCapturedStderr();
    };
    vault_->mode = st::VaultOutcome::Unavailable;
    // Three refusals in a row make one line; the file must still follow and hold the last token,
    // "jeton3".
    std::string logged = save_tokens({"jeton1", "jeton2", "jeton3"});
    EXPECT_EQ(lines(logged), 1u) << logged;
    EXPECT_EQ(stored().at("account").at("token"), "jeton3");

    vault_->mode = st::VaultOutcome::Done;
    // One accepted token ends the refused state, so that the next refusal counts as news and is
    // logged again.
    logged = save_tokens({"jeton4"});
    EXPECT_EQ(lines(logged), 0u) << logged;
    EXPECT_EQ(vault_->tokens.at("lea@exemple.fr"), "jeton4");

    vault_->mode = st::VaultOutcome::Unavailable;
    logged = save_tokens({"jeton5", "jeton6"});
    EXPECT_EQ(lines(logged), 1u) << logged;
}

TEST_F(SettingsFile, AFailingRandomSourceLeavesTheIdentifierEmptyUntilTheNextLoad) {
    // The switch holds for the process, so it is turned off again before the checks.
    lumova::util::testing::fail_random_source(true);
    const st::Settings first = st::load_settings();
    const st::Settings second = st::load_settings();
    lumova::util::testing::fail_random_source(false);
    EXPECT_EQ(first.install_id, "");
    EXPECT_EQ(second.install_id, "");
    // Nothing was saved for it, and the next load with a working source draws one.
    EXPECT_FALSE(fs::exists(file_));
    const st::Settings third = st::load_settings();
    EXPECT_TRUE(is_install_id(third.install_id)) << third.install_id;
    EXPECT_EQ(stored().at("installId"), third.install_id);
}

TEST_F(SettingsFile, ForgettingTheTokenLeavesItInNoKeptCopy) {
    const fs::path dir = st::settings_path().parent_path();
    const std::string token = "jeton-secret-4f2a9c";
    // Shaped like a record that gets put aside: a wrong-typed "onboarded", a token in clear, and a
    // key beside "settings" that must survive the rewriting.
    const json record = {{"settings",
                          {{"shortcut", "Alt+J"},
                           {"onboarded", "pas un booléen"},
                           {"account", {{"email", "a@exemple.fr"}, {"token", token}}}}},
                         {"remoteDesktopRestoreToken", "garde"}};
    // One file in the folder and its expected fate; `kept` speaks of the file's presence, while
    // its content is checked separately below.
    struct Copy {
        std::string name;
        std::string text;
        bool kept;  // still there afterwards
    };
    // A copy is rewritten when it parses and the token sits in its account, left alone when the
    // token is absent, and deleted when the token cannot be taken out cleanly. The long rows hold
    // 17 MiB of filler before the token, the deep one 100,000 nested arrays.
    const std::vector<Copy> copies = {
        // Parses: the token goes, the rest stays.
        {"settings.json.unreadable-20250101-120000", record.dump(2), true},
        // Parses, already without a token: untouched.
        {"settings.json.unreadable-20250101-120001",
         json{{"settings", {{"account", {{"email", "a@exemple.fr"}, {"token", ""}}}}}}.dump(),
         true},
        // Does not parse and holds the token: deleted.
        {"settings.json.unreadable-20250101-120002",
         "{\"settings\": {\"account\": {\"token\": \"" + token + "\"", false},
        // Does not parse and holds no token: kept.
        {"settings.json.unreadable-20250101-120003", "{ pas du json", true},
        // Parses but holds the token elsewhere: deleted.
        {"settings.json.unreadable-20250101-120004",
         json{{"settings", {{"remoteToken", token}}}}.dump(), false},
        // The temporary of an interrupted copy: deleted.
        {".settings.json.unreadable-20250101-120005.tmp-Ab12Cd", record.dump(), false},
        // Not a kept copy: never touched.
        {"notes-" + token + ".txt", token, true},
        // Too long to be read whole: looked through, deleted for a token past its first MiB.
        {"settings.json.unreadable-20250101-120006",
         "{\"x\": \"" + std::string(17u << 20, 'x') + token + "\"}", false},
        {"settings.json.unreadable-20250101-120007",
         "{\"x\": \"" + std::string(17u << 20, 'x') + "\"}", true},
        // Nested too deep to be rewritten, the token in its account: deleted.
        {"settings.json.unreadable-20250101-120008",
         R"({"settings": {"account": {"token": ")" + token + R"("}, "x": )" +
             std::string(100'000, '[') + std::string(100'000, ']') + "}}",
         false},
    };
    for (const auto& c : copies) write(dir / c.name, c.text);

    st::forget_token_in_kept_copies(token);

    for (const auto& c : copies) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), c.kept);
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The notes file is skipped by this prefix: it still holds the token, both in its name and
        // in its text, and must.
        if (name.starts_with("settings.json.unreadable-"))
            EXPECT_EQ(slurp(e.path()).find(token), std::string::npos) << name;
    }
    // The parsable copy keeps every other value, and stays private.
    json after = json::parse(slurp(dir / copies[0].name));
    // The expected result is the original with a single value emptied, so a rewrite that lost or
    // changed another key would show.
    json expected = record;
    expected["settings"]["account"]["token"] = "";
    EXPECT_EQ(after, expected);
    // write() creates the files with the usual rights, so 0600 here comes from the rewriting and
    // not from the set-up.
    struct stat info {};
    ASSERT_EQ(::stat((dir / copies[0].name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(dir / copies[3].name), "{ pas du json");
}

// The identifier goes out as a request header: anything but 32 lower-case hexadecimal digits
// reads as none, so the load draws a new one and stores it at once, the rest of the record kept.
TEST_F(SettingsFile, AnIdentifierThatIsNotAsDrawnIsDrawnAgainAndStored) {
    using namespace std::string_literals;
    // The NUL row needs the `s` suffix, or the literal would end at the NUL: 17 characters and 15
    // more make 32, so the length is right and only the NUL is wrong. The UUID has 32 digits too,
    // but four dashes bring it to 36.
    const struct {
        const char* name;
        std::string id;
    } cases[] = {
        {"CR LF and a header", "abc\r\nX-Injected: yes"},
        {"a NUL inside", "0123456789abcdef\0"s + "123456789abcdef"},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF"},
        {"31 digits", std::string(31, 'a')},
        {"33 digits", std::string(33, 'a')},
        {"not hexadecimal", "0123456789abcdef0123456789abcdeg"},
        {"a version-4 UUID", "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f"},
        {"empty", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = root_ / ("id-" + std::to_string(n++));
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        file_ = data / "io.lumova.desktop" / "settings.json";
        // The other values are valid and differ from the defaults where it matters, which shows
        // that the identifier alone was replaced.
        store_record({{"onboarded", true}, {"shortcut", "Alt+J"}, {"installId", c.id}});
        const st::Settings s = st::load_settings();
        EXPECT_TRUE(is_install_id(s.install_id)) << s.install_id;
        EXPECT_TRUE(s.onboarded);
        EXPECT_EQ(s.shortcut, "Alt+J");
        EXPECT_EQ(stored().at("installId"), s.install_id);
        EXPECT_EQ(stored().at("onboarded"), true);
        // A second load gives the same value, so the new identifier was kept and is not drawn at
        // each load.
        EXPECT_EQ(st::load_settings().install_id, s.install_id);
        // No copy aside: the record read, only its identifier did not.
        for (const auto& e : fs::directory_iterator(file_.parent_path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("settings.json.unreadable-"));
    }
    // One as drawn stays.
    ::setenv("XDG_DATA_HOME", (root_ / "id-good").c_str(), 1);
    // The counter-check: a rule that redrew every identifier would pass all the rows above and
    // fail here.
    file_ = root_ / "id-good" / "io.lumova.desktop" / "settings.json";
    store_record({{"installId", "0123456789abcdef0123456789abcdef"}});
    EXPECT_EQ(st::load_settings().install_id, "0123456789abcdef0123456789abcdef");
}

// Dotfiles kept in a folder of links: a settings.json that is a link to a file of the user's is
// the user's settings, read and written through the link. A link to anything else is put aside
// as before, and what it led to is left alone.
TEST_F(SettingsFile, ALinkedSettingsFileIsReadAndWrittenThroughTheLink) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path dotfiles = root_ / "dotfiles";
    const fs::path target = dotfiles / "lumova.json";
    // The file is named differently from settings.json, so the checks can tell the user's file
    // from the link that leads to it.
    write(target, json{{"settings", {{"onboarded", true}, {"installId", id}}}}.dump());
    fs::create_directories(file_.parent_path());
    fs::create_symlink(target, file_);

    const st::Settings s = st::load_settings();
    EXPECT_TRUE(s.onboarded);
    EXPECT_EQ(s.install_id, id);
    ASSERT_TRUE(st::update_settings([](st::Settings& x) { x.shortcut = "Alt+J"; }));
    // Putting a new file in the link's place would leave the user's file outdated; the link must
    // remain and its target get the change.
    EXPECT_TRUE(fs::is_symlink(file_));
    const json written = json::parse(slurp(target)).at("settings");
    EXPECT_EQ(written.at("shortcut"), "Alt+J");
    EXPECT_EQ(written.at("onboarded"), true);
    EXPECT_EQ(written.at("installId"), id);
    // Neither folder may keep anything but the link and its target, so a temporary file left by
    // the save or a copy set aside fails here.
    for (const auto& folder : {dotfiles, file_.parent_path()})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_TRUE(e.path().filename() == "lumova.json" ||
                        e.path().filename() == "settings.json")
                << e.path();

    // Three things a link may lead to that are no plain file. Each function builds its own inside
    // the case's folder and returns the path for the link; the last returns a path that does not
    // exist.
    const struct {
        const char* name;
        std::function<fs::path(const fs::path&)> make;  // what the link leads to
    } refused[] = {
        {"a FIFO",
         [](const fs::path& d) {
             // Opening a FIFO for reading normally waits for a writer, so a load that opened it
             // without looking at its type first would hang here.
             EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
             return d / "fifo";
         }},
        {"a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "folder");
             return d / "folder";
         }},
        {"nothing", [](const fs::path& d) { return d / "nowhere"; }},
    };
    int n = 0;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const fs::path data = root_ / ("refused-" + std::to_string(n++));
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        file_ = data / "io.lumova.desktop" / "settings.json";
        fs::create_directories(file_.parent_path());
        const fs::path far = c.make(data);
        fs::create_symlink(far, file_);
        ::testing::internal::CaptureStderr();
        const st::Settings d = st::load_settings();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(d.onboarded);
        EXPECT_TRUE(is_install_id(d.install_id));
        EXPECT_NE(logged.find("settings.json n'est pas un fichier ordinaire : mis de côté sous"),
                  std::string::npos)
            << logged;
        // The link lies aside, a plain file in its place, its far end as it was.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
        std::size_t aside = 0;
        for (const auto& e : fs::directory_iterator(file_.parent_path()))
            if (e.path().filename().string().starts_with("settings.json.unreadable-")) {
                ++aside;
                // The link itself was moved aside, not a copy of what it led to.
                EXPECT_TRUE(fs::is_symlink(e.path()));
            }
        EXPECT_EQ(aside, 1u);
        // The FIFO and the folder must still be there, and the missing target must not have been
        // created by writing through the link.
        EXPECT_EQ(fs::exists(far), std::string(c.name) != "nothing");
    }
}

}  // namespace
