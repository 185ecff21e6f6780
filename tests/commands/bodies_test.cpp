// The settings and application commands, in a home of the test's own, with the recorder standing
// in for the desktop's programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "commands/settings_commands.hpp"
#include "commands/support.hpp"
#include "i18n/language.hpp"
#include "i18n/ui_language_guard.hpp"
#include "os/launch.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"

namespace cmd = lumova::commands;
namespace st = lumova::settings;
namespace fs = std::filesystem;
using lumova::test::call;
using lumova::test::has_line;
using lumova::test::has_prefix;
using lumova::test::Json;
using lumova::test::Recorder;
using lumova::test::table_dispatcher;
using lumova::test::TempHome;

namespace {

// An empty outer result turns into the error "non traitée"; otherwise the command's own result is
// returned. `ASSERT_TRUE(run(...))` thus fails both for a command that was not handled and for one
// that answered an error.
cmd::CommandResult run(const std::string& name, Json args = Json::object()) {
    auto r = call(table_dispatcher(), name, std::move(args));
    if (!r) return std::unexpected("non traitée");
    return *r;
}

// A secret store that never answers in time: the token stays unknown.
class SlowVault final : public st::TokenVault {
public:
    // The answer comes at once, without using up the time limit. Unavailable with an empty token
    // means "could not be read", which the view must show differently from a token known to be
    // empty.
    st::VaultLookup lookup(const std::string&, std::chrono::milliseconds) override {
        return {st::VaultOutcome::Unavailable, {}};
    }
    st::VaultOutcome store(const std::string&, const std::string&,
                           std::chrono::milliseconds) override {
        return st::VaultOutcome::Unavailable;
    }
    st::VaultOutcome clear(std::chrono::milliseconds) override {
        return st::VaultOutcome::Unavailable;
    }
};

// The record is wrapped under "settings", the key the program reads it from. Keys left out of
// `record` are simply absent from the file, so a test writes no more than what it is about.
void write_record(const TempHome& home, const Json& record) {
    fs::create_directories(home.settings_file().parent_path());
    Json all = {{"settings", record}};
    std::ofstream(home.settings_file()) << all.dump();
}

// The keys come in the object's own iteration order, so comparing the result with a list checks
// their order as well as their presence.
std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

// Looks through /proc for a process whose parent is this one and whose state is Z, that is, ended
// but not yet waited for. It sees every child of the test program, not just the one a test has
// started.
bool has_zombie_child() {
    const std::string me = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // Process folders have names made of digits alone; other entries such as "self" or
        // "meminfo" are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = lumova::test::slurp(e.path() / "stat");
        // The program's name stands in parentheses and may itself hold spaces or a closing one, so
        // the fields are counted from the last parenthesis. In "42 (x) Z 7" it is at index 5, the
        // state at 7 and the parent's id at 9.
        const auto close = stat.rfind(')');
        // A process can end between the listing and the read. A text with no parenthesis, or too
        // short to hold both fields, is skipped instead of being cut out of range.
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && state == "Z") return true;
    }
    return false;
}

}  // namespace

TEST(SettingsView, KeysInDeclarationOrderThenTheThreeComputedOnes) {
    TempHome home;
    auto view = run("get_settings");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(keys_of(*view), (std::vector<std::string>{"shortcut",
                                                        "dictationShortcut",
                                                        "dictationHold",
                                                        "dictationSilence",
                                                        "dictationDirectInsert",
                                                        "microphone",
                                                        "directInsert",
                                                        "keepInClipboard",
                                                        "disabledSuggestions",
                                                        "engineMode",
                                                        "skillModes",
                                                        "remoteUrl",
                                                        "remoteToken",
                                                        "account",
                                                        "accountMe",
                                                        "installId",
                                                        "localSpeed",
                                                        "autostartInitialized",
                                                        "onboarded",
                                                        "keepLocalReady",
                                                        "localRemoved",
                                                        "calendar",
                                                        "sendTo",
                                                        "language",
                                                        "profile",
                                                        "altShortcuts",
                                                        "accounts",
                                                        "shortcutManagedBySystem",
                                                        "shortcutSettingsOpenable",
                                                        "offline"}));
    EXPECT_EQ((*view)["shortcutManagedBySystem"], true);
    EXPECT_EQ((*view)["offline"], false);
}

TEST(SettingsView, TokensAreMaskedUnlessBlank) {
    // A blank token is shown as it is, spaces and tabs included, so the page can tell that none is
    // set. The last row has the same empty token as the second, but a store that cannot be read
    // makes it "masqué", since a token may exist.
    const struct {
        const char* token;  // in the file
        bool unknown;       // the secret store cannot be read
        const char* shown;
    } accounts[] = {
        {"jeton-du-compte", false, "masqué"},
        {"", false, ""},
        {"  \t", false, "  \t"},
        {"", true, "masqué"},
    };
    for (const auto& c : accounts) {
        TempHome home;
        // The store is replaced before the command runs, so that its first lookup already meets
        // the one that is unavailable.
        if (c.unknown) st::set_token_vault(std::make_shared<SlowVault>());
        write_record(home, {{"account", {{"email", "a@b.fr"}, {"token", c.token}}}});
        auto view = run("get_settings");
        ASSERT_TRUE(view);
        EXPECT_EQ((*view)["account"]["token"], c.shown) << c.token << c.unknown;
        EXPECT_EQ((*view)["account"]["email"], "a@b.fr");
        // The store is shared by the whole process; null takes the slow one away before the next
        // row or test.
        st::set_token_vault(nullptr);
    }
    const struct {
        const char* env;
        const char* shown;
    } remote[] = {{"jeton-env", "masqué"}, {"", ""}, {" ", " "}};
    for (const auto& c : remote) {
        TempHome home;
        ::setenv("LUMOVA_API_TOKEN", c.env, 1);
        // The view is taken while the variable is set, and the checks come after it is removed, so
        // an assertion that leaves the test early cannot leak the token into later tests.
        auto view = run("get_settings");
        ::unsetenv("LUMOVA_API_TOKEN");
        ASSERT_TRUE(view);
        EXPECT_EQ((*view)["remoteToken"], c.shown) << c.env;
    }
}

TEST(SettingsView, ShortcutSettingsOpenableFollowsPath) {
    TempHome home;
    // Three folders separate the cases: one holds a plain file of the panel's name, one a folder
    // of that name, and one nothing at all.
    const fs::path with_file = home.root / "avec", with_dir = home.root / "dossier",
                   empty = home.root / "vide";
    fs::create_directories(with_file);
    fs::create_directories(with_dir / "gnome-control-center");
    fs::create_directories(empty);
    // The file gets mode 0644, without the execute bit, and is still expected to count. Being a
    // regular file is enough; a folder of the same name is not.
    std::ofstream(with_file / "gnome-control-center") << "pas exécutable";
    ::chmod((with_file / "gnome-control-center").c_str(), 0644);
    const fs::path cwd = fs::current_path();
    // An empty entry in PATH stands for the current folder. Moving to the empty one first makes
    // the "" case false for want of the file, and not by the chance of where the tests were
    // started.
    fs::current_path(empty);
    EXPECT_FALSE(cmd::shortcut_settings_openable(nullptr));
    EXPECT_FALSE(cmd::shortcut_settings_openable("/nulle/part:/ni/ici"));
    EXPECT_FALSE(cmd::shortcut_settings_openable(""));
    EXPECT_FALSE(cmd::shortcut_settings_openable(with_dir.c_str()));
    EXPECT_TRUE(cmd::shortcut_settings_openable(with_file.c_str()));
    EXPECT_TRUE(cmd::shortcut_settings_openable(("/nulle:" + with_file.string()).c_str()));
    // From the folder that holds the file, the same "" now finds it. In "/nulle::/part" the empty
    // entry lies between the two colons and counts just as much.
    fs::current_path(with_file);
    EXPECT_TRUE(cmd::shortcut_settings_openable(""));
    EXPECT_TRUE(cmd::shortcut_settings_openable("/nulle::/part"));
    // The current folder belongs to the whole process, and the home's temporary folder should not
    // stay in use after the test.
    fs::current_path(cwd);
    // Through the command.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", with_file.c_str(), 1);
    auto view = run("get_settings");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["shortcutSettingsOpenable"], true);
}

TEST(Setters, EachChangesOnlyItsKey) {
    TempHome home;
    (void)st::load_settings();
    // The address in the `set_remote` row is wrapped in a space, a no-break space (U+00A0) and a
    // newline; the stored value has lost all three.
    const struct {
        const char* command;
        Json args;
        const char* key;
        Json stored;
    } cases[] = {
        {"set_direct_insert", {{"enabled", true}}, "directInsert", true},
        {"set_keep_in_clipboard", {{"enabled", false}}, "keepInClipboard", false},
        {"set_dictation_direct_insert", {{"enabled", true}}, "dictationDirectInsert", true},
        {"set_dictation_silence", {{"silence", "never"}}, "dictationSilence", "never"},
        {"set_remote",
         {{"url", " \u00a0https://ailleurs.example/v1\n"}, {"token", " secret "}},
         "remoteUrl",
         "https://ailleurs.example/v1"},
    };
    for (const auto& c : cases) {
        // The record is read again for each row, because the rows build on one another in the same
        // home.
        Json before = home.stored();
        auto r = run(c.command, c.args);
        ASSERT_TRUE(r) << c.command << r.error();
        EXPECT_TRUE(r->is_null());
        Json after = home.stored();
        EXPECT_EQ(after[c.key], c.stored) << c.command;
        // The expected change is applied to the earlier copy, and the two whole records are then
        // compared. A setter that touched another key would fail here even if its own key were
        // right.
        before[c.key] = c.stored;
        EXPECT_EQ(after, before) << c.command;  // nothing else moved; the token never stored
    }
    // The last row passed " secret " as the token, yet the file still holds an empty one.
    EXPECT_EQ(home.stored()["remoteToken"], "");
}

TEST(Setters, ConcurrentSettersLoseNothing) {
    TempHome home;
    (void)st::load_settings();
    // Each key has two writers; every writer ends on the key's final value.
    const struct {
        const char* command;
        // `a` is the opposite or another accepted value, so that the writes really alternate. An
        // update lost to a concurrent save would leave a key on something other than `b`.
        Json a, b;  // b is the final value
        const char* key;
        Json stored;
    } keys[] = {
        {"set_direct_insert", {{"enabled", false}}, {{"enabled", true}}, "directInsert", true},
        {"set_keep_in_clipboard",
         {{"enabled", true}},
         {{"enabled", false}},
         "keepInClipboard",
         false},
        {"set_dictation_direct_insert",
         {{"enabled", false}},
         {{"enabled", true}},
         "dictationDirectInsert",
         true},
        {"set_dictation_silence",
         {{"silence", "short"}},
         {{"silence", "long"}},
         "dictationSilence",
         "long"},
    };
    // A dispatcher per thread: their lanes of the one window that calls these setters run side by
    // side.
    std::vector<std::unique_ptr<cmd::Dispatcher>> cores;
    for (int t = 0; t < 8; ++t) {
        cmd::DispatchHooks h;
        h.engine_ready = [](const lumova::shell::App&) { return false; };
        h.log = [](std::string_view) {};
        cores.push_back(std::make_unique<cmd::Dispatcher>(cmd::command_table(), std::move(h)));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by copy because the loop goes on changing it while the thread starts.
        // The rest is taken by reference, which holds because the threads are joined before
        // `cores` and `keys` go away.
        threads.emplace_back([&, t] {
            cmd::Dispatcher& core = *cores[t];
            // With eight threads and four keys, threads 1 and 5 both alternate on `keys[1]`, and
            // so on for the others.
            const auto& k = keys[t % 4];
            // Even passes write `a`, and the last pass is i = 24, so the loop ends on the wrong
            // value; the write of `b` after it settles the key. Whichever of the two threads
            // finishes last, its final write to the key is `b`.
            for (int i = 0; i < 25; ++i) {
                // Mixed: every thread also hits the other keys' setters with their final value.
                const auto& other = keys[(t + i) % 4];
                (void)call(core, other.command, other.b);
                (void)call(core, k.command, i % 2 ? k.b : k.a);
            }
            (void)call(core, k.command, k.b);
        });
    }
    // The file is read after every writer has ended; read earlier, it could rightly hold an `a`.
    for (auto& th : threads) th.join();
    const Json stored = home.stored();
    for (const auto& k : keys) EXPECT_EQ(stored[k.key], k.stored) << k.key;
}

TEST(Language, SetLanguageStoresTheChoiceAndSetsTheUiLanguage) {
    TempHome home;
    ::setenv("LANGUAGE", "de_DE", 1);
    // An unknown code is stored as null, and the interface falls back to the system's "de". "EN"
    // is kept as written in the file while the interface uses "en". The rows run in one home, so
    // each also replaces the choice before it.
    const struct {
        Json arg;
        Json stored;
        const char* ui;
    } cases[] = {
        {"en", "en", "en"}, {nullptr, nullptr, "de"}, {"xx", nullptr, "de"},
        {"EN", "EN", "en"}, {"it", "it", "it"},
    };
    for (const auto& c : cases) {
        auto r = run("set_language", {{"language", c.arg}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(home.stored()["language"], c.stored) << c.arg;
        EXPECT_EQ(lumova::i18n::ui_language(), c.ui) << c.arg;
    }
    // Absent reads as null.
    ASSERT_TRUE(run("set_language"));
    EXPECT_EQ(home.stored()["language"], nullptr);
    ::unsetenv("LANGUAGE");
}

TEST(Language, AFailedSaveChangesNothing) {
    TempHome home;
    ::setenv("LANGUAGE", "fr", 1);
    // The saved choice "it" differs both from the system's "fr" and from the "de" refused below,
    // so the later checks can tell a kept choice from a fallback or a half-made change.
    ASSERT_TRUE(run("set_language", {{"language", "it"}}));
    ASSERT_EQ(lumova::i18n::ui_language(), "it");
    // A folder where the file should be: the save fails.
    fs::remove(home.settings_file());
    fs::create_directories(home.settings_file());
    auto r = run("set_language", {{"language", "de"}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(lumova::i18n::ui_language(), "it");
    // The file is gone by now, with a folder in its place, so "it" must come from what the program
    // holds in memory. The refused "de" must not have been put there before the save was
    // attempted.
    EXPECT_EQ(st::load_settings().language, "it");
    auto lang = run("app_language");
    ASSERT_TRUE(lang);
    EXPECT_EQ((*lang)["language"], "it");
    // The folder is empty, so the plain `remove` is enough to clear the path.
    fs::remove(home.settings_file());
    ::unsetenv("LANGUAGE");
}

TEST(Language, AppLanguageFollowsTheStoredChoiceThenTheSystem) {
    // The order is the stored choice, then LANGUAGE, LC_ALL and LANG. In "xx:pt_BR" the unknown
    // first entry is skipped and "pt" taken; "C" gives "en". `system` ignores the stored choice:
    // with "it" stored and LANGUAGE at "de", the answer is "it" and "de".
    const struct {
        const char* stored;  // nullptr: none
        const char* language_env;
        const char* lc_all;
        const char* lang;
        const char* language;
        const char* system;
    } cases[] = {
        {nullptr, "de_DE", nullptr, nullptr, "de", "de"},
        {nullptr, nullptr, "it_IT.UTF-8", "fr_FR", "it", "it"},
        {nullptr, nullptr, nullptr, "nl_NL.UTF-8", "nl", "nl"},
        {nullptr, "xx:pt_BR", nullptr, nullptr, "pt", "pt"},
        {nullptr, nullptr, nullptr, "C", "en", "en"},
        {"it", "de", nullptr, nullptr, "it", "de"},
        {"xx", "de", nullptr, nullptr, "de", "de"},
    };
    for (const auto& c : cases) {
        TempHome home;
        // The session running the tests has its own locale variables. LC_MESSAGES is cleared too,
        // although no row sets it, because a value from outside could decide the language.
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
        if (c.language_env) ::setenv("LANGUAGE", c.language_env, 1);
        if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
        if (c.lang) ::setenv("LANG", c.lang, 1);
        if (c.stored) write_record(home, {{"language", c.stored}});
        auto r = run("app_language");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (Json{{"language", c.language}, {"system", c.system}}));
        EXPECT_EQ(lumova::i18n::ui_language(), c.language);
    }
    for (const char* v : {"LANGUAGE", "LC_ALL", "LANG"}) ::unsetenv(v);
}

TEST(OpenUrl, OnlyTheAdmittedAddresses) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    const struct {
        const char* url;
        bool open;
    } cases[] = {
        {"https://lumova.fr/aide", true},
        {"https://", true},
        {"http://localhost:1420/", true},
        {"http://localhost", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:8080/x?y=1", true},
        {"mailto:support@lumova.fr?subject=Bonjour", true},
        {"http://example.com/", false},
        {"HTTPS://lumova.fr", false},
        {"file:///etc/passwd", false},
        {"https:/", false},
        {"", false},
        {"mailto:autre@lumova.fr?subject=x", false},
        {"mailto:support@lumova.fr", false},
        {"http://localhost.evil.example/", false},
        {"http://127.0.0.1:1@evil.example/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost@evil.example/", false},
        {"http://user@localhost/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cmd::is_openable_url(c.url), c.open) << c.url;
    TempHome home;
    Recorder rec(home.root, {"xdg-open"});
    // The refused address goes first, so that a program started for it by mistake would add to the
    // records counted below.
    auto refused = run("open_url", {{"url", "http://localhost.evil.example/"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Adresse refusée.");
    ASSERT_TRUE(run("open_url", {{"url", "https://lumova.fr/aide"}}));
    auto records = rec.records(1);
    // One record for two commands: the refusal started nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(has_line(records[0], "call xdg-open"));
    EXPECT_TRUE(has_line(records[0], "arg https://lumova.fr/aide"));
}

TEST(OpenExternal, CleanedEnvironmentAndNoZombie) {
    TempHome home;
    Recorder rec(home.root, {"xdg-open"});
    ::setenv("GDK_BACKEND", "x11", 1);
    // The space in the path matters: the name must reach the opener as a single argument, which
    // splitting by a shell would break.
    ASSERT_TRUE(lumova::os::open_external("/tmp/un fichier.txt"));
    ::unsetenv("GDK_BACKEND");
    auto records = rec.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(has_line(records[0], "arg /tmp/un fichier.txt"));
    EXPECT_FALSE(has_prefix(records[0], "env GDK_BACKEND="));
    // HOME must be present, which proves that the record does list the environment; otherwise the
    // missing GDK_BACKEND would prove nothing.
    EXPECT_TRUE(has_prefix(records[0], "env HOME="));
    bool zombie = true;
    // The opener may write its record before it has ended, and a short zombie state before it is
    // waited for is normal. The loop looks up to 3000 times, 10 ms apart, about 30 seconds in all,
    // and stops at the first look that finds none.
    for (int i = 0; i < 3000 && (zombie = has_zombie_child()); ++i) ::usleep(10000);
    EXPECT_FALSE(zombie);
}

TEST(OpenExternal, MissingOpenerIsTheTranslatedError) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    TempHome home;
    // The path is saved so that it can be put back right after each call, ahead of the assertions,
    // which may leave the test early.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (home.root / "rien").c_str(), 1);
    auto r = lumova::os::open_external("https://lumova.fr");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Impossible d'ouvrir le navigateur : xdg-open : programme introuvable");
    // The second guard is created while the first is alive. They are destroyed in reverse order,
    // so the German one is undone first and the French one after it.
    lumova::i18n::testing::UiLanguageGuard german("de");
    ::setenv("PATH", (home.root / "rien").c_str(), 1);
    auto translated = lumova::os::open_external("https://lumova.fr");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(translated);
    EXPECT_TRUE(translated.error().starts_with("Der Browser")) << translated.error();
}

TEST(CleanEnvironment, AppImageEntriesAreRemoved) {
    // APPDIR gives the folder to look for in the lists. PATH deliberately holds
    // "/tmp/.mount_lumova2/bin", which begins with the same characters but is another folder.
    lumova::util::Environment env{
        {"GDK_BACKEND", "x11"},
        {"APPDIR", "/tmp/.mount_lumova"},
        {"APPIMAGE", "/home/u/lumova.AppImage"},
        {"ARGV0", "lumova"},
        {"OWD", "/home/u"},
        {"GTK_THEME", "Adwaita"},
        {"PYTHONDONTWRITEBYTECODE", "1"},
        {"PATH", "/tmp/.mount_lumova/usr/bin:/usr/bin:/tmp/.mount_lumova2/bin:/bin"},
        {"LD_LIBRARY_PATH", "/tmp/.mount_lumova/usr/lib"},
        {"XDG_DATA_DIRS", "/tmp/.mount_lumova/usr/share:/usr/share"},
        {"HOME", "/home/u"},
    };
    auto clean = lumova::os::clean_environment(env);
    EXPECT_EQ(clean.count("GDK_BACKEND"), 0u);
    for (const char* gone :
         {"APPIMAGE", "ARGV0", "OWD", "GTK_THEME", "PYTHONDONTWRITEBYTECODE", "LD_LIBRARY_PATH"})
        EXPECT_EQ(clean.count(gone), 0u) << gone;
    // The entry under .mount_lumova2 stays: a match must end at a folder's boundary, not merely
    // share the first letters. The remaining entries keep their order.
    EXPECT_EQ(clean["PATH"], "/usr/bin:/tmp/.mount_lumova2/bin:/bin");
    EXPECT_EQ(clean["XDG_DATA_DIRS"], "/usr/share");
    EXPECT_EQ(clean["HOME"], "/home/u");
    // Outside an AppImage only GDK_BACKEND goes.
    env.erase("APPDIR");
    auto plain = lumova::os::clean_environment(env);
    // One entry fewer than was given, and GTK_THEME still there: without APPDIR the other names
    // are taken as the user's own settings.
    EXPECT_EQ(plain.size(), env.size() - 1);
    EXPECT_EQ(plain["GTK_THEME"], "Adwaita");
}

TEST(CleanEnvironment, EmptyEntriesGoWithTheAppImagesAndAnEmptiedListIsRemoved) {
    struct Case {
        const char* value;
        // None and an empty string differ: the first means the variable must be absent, the second
        // that it is present with no text. A present but empty PATH would name the current folder,
        // so a list left with nothing is dropped.
        std::optional<std::string> passed;  // none: removed
    } cases[] = {
        {"/tmp/.mount_lumova/usr/bin::/usr/bin", "/usr/bin"},
        {":/tmp/.mount_lumova/usr/bin:/usr/bin:", "/usr/bin"},
        {"/tmp/.mount_lumova/usr/lib:", std::nullopt},
        {"::/tmp/.mount_lumova/usr/lib::", std::nullopt},
        {"/opt/a:/tmp/.mount_lumova:/opt/b", "/opt/a:/opt/b"},
        // A value that does not name the AppImage passes unchanged, empty entries included.
        {"/usr/bin::/bin", "/usr/bin::/bin"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto clean =
            lumova::os::clean_environment({{"APPDIR", "/tmp/.mount_lumova"}, {"PATH", c.value}});
        if (c.passed) {
            // Presence is checked before the value is read, because `operator[]` would insert a
            // missing entry and make it look like an empty one.
            ASSERT_EQ(clean.count("PATH"), 1u);
            EXPECT_EQ(clean["PATH"], *c.passed);
        } else {
            EXPECT_EQ(clean.count("PATH"), 0u);
        }
    }
}

TEST(ShortcutSettings, StartsTheDesktopsPanelOrAnswersTheError) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    TempHome home;
    {
        // The recorder lives in this inner block, so it is gone before the second half takes a
        // copy of PATH and points it at a folder that does not exist.
        Recorder rec(home.root, {"gnome-control-center"});
        auto r = run("open_shortcut_settings");
        ASSERT_TRUE(r) << r.error();
        auto records = rec.records(1);
        ASSERT_EQ(records.size(), 1u);
        const auto& call = records[0];
        EXPECT_TRUE(has_line(call, "arg applications"));
        EXPECT_TRUE(has_line(call, "arg io.lumova.desktop.desktop"));
        // The panel outlives the command, so its three standard streams must be detached from
        // those of the program that started it.
        for (const char* fd : {"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"})
            EXPECT_TRUE(has_line(call, fd)) << fd;
        bool zombie = true;
        for (int i = 0; i < 3000 && (zombie = has_zombie_child()); ++i) ::usleep(10000);
        EXPECT_FALSE(zombie);
    }
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (home.root / "rien").c_str(), 1);
    auto missing = run("open_shortcut_settings");
    // The view is taken under the same PATH as the failed command, so the flag shown to the page
    // can be compared with what the command really did.
    auto view = run("get_settings");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Les paramètres du bureau n'ont pas pu s'ouvrir : ouvre-les depuis le menu des "
              "applications.");
    EXPECT_EQ((*view)["shortcutSettingsOpenable"], false);
}

TEST(ListSkills, TheRegistryInOrder) {
    TempHome home;
    auto r = run("list_skills");
    ASSERT_TRUE(r);
    const auto registry = lumova::skills::load_skills();
    // The sizes are asserted before the loop, which indexes both lists with the same `i`.
    ASSERT_EQ(r->size(), registry->size());
    // The page's "id" is the registry's `name`, and comparing position by position checks the
    // order too.
    for (std::size_t i = 0; i < registry->size(); ++i) EXPECT_EQ((*r)[i]["id"], (*registry)[i].name);
    EXPECT_EQ((*r)[0]["id"], "corriger");
    // The first skill stands for the shape of an entry: its keys are compared with their order, as
    // for the settings.
    EXPECT_EQ(keys_of((*r)[0]),
              (std::vector<std::string>{"id", "title", "description", "needsText", "ask",
                                        "showDiff", "newText", "choices", "rememberChoice",
                                        "choicesShown", "rules"}));
}
