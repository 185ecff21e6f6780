// The account token against a real gnome-keyring-daemon on a private session bus. Each scenario
// runs in a child process of its own (the session bus connection is process-wide), and the
// parent never talks to the bus itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "util/paths.hpp"

// start() walks this list to pass the parent's variables on to the daemons.
extern char** environ;

namespace fs = std::filesystem;
namespace st = lumova::settings;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A file that cannot be read gives empty text, which json::parse refuses with an exception, so
// stored() cannot mistake a missing file for a record.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or(""); }

// The shell's `command -v` exits with 0 when it finds the program; its output is dropped, as the
// status is the whole answer.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program with extra environment entries; its standard input is `input` (closed after).
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::string& input = {}, int* stdout_fd = nullptr) {
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of started programs, apart from the copies made by
    // adddup2, which lose the flag. A write end inherited by another daemon would keep the reader
    // from ever seeing the end of its input.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (stdout_fd) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<std::string> env_strings = extra_env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited variable is dropped when extra_env names the same key: with
        // HOME=/tmp/x/home given, the parent's HOME is left out, so no name is passed twice with
        // two values.
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra_env)
            if (x.substr(0, x.find('=')) == key) replaced = true;
        if (!replaced) env_strings.push_back(entry);
    }
    // Both arrays hold pointers into env_strings and argv_copy, ended by a null pointer as exec
    // wants. Those two vectors must not grow or go away before the spawn has returned.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno, and pid is not to be relied on
    // after a failure; -1 is the value that stop() ignores.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    // The parent then closes its copies of the child's ends, so a read on the output pipe ends
    // when the child exits instead of waiting for good.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // Written before anyone is known to read, so the input must fit the pipe's buffer, as the
    // short password does. Closing the end afterwards is what tells the child that the input is
    // over.
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    // The caller who asks for the output owns the read end and must close it; otherwise it is
    // closed here.
    if (stdout_fd)
        *stdout_fd = out_pipe[0];
    else
        ::close(out_pipe[0]);
    return pid;
}

// Ends a daemon and reaps it, asking first and forcing later. SIGCONT goes out before SIGTERM
// because a stopped process would leave SIGTERM pending, and the slow-keyring test stops the
// daemon. After 200 waits of 10 ms, about 2 s, SIGKILL follows. The pid becomes -1, so a second
// call does nothing.
void stop(pid_t& pid) {
    // This guard matters beyond saving work: kill() with 0 or -1 addresses a whole process group,
    // or every process the user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        // With WNOHANG, waitpid gives 0 while the daemon still runs and its pid once it has ended
        // and been reaped.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// The parent owns the folder, the bus and the keyring daemon; the forked children inherit the
// paths and the address, call enter_session() and do the actual checks. The settings file and the
// daemon's own data outlive a child, so a second child can look at what the first one left.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("dbus-daemon") || !have("gnome-keyring-daemon") || !have("dbus-send"))
            GTEST_SKIP() << "dbus-daemon, dbus-send or gnome-keyring-daemon missing";
        // The "fast" style forks at the EXPECT_EXIT itself, so the child has this fixture as it
        // stands. The "threadsafe" style would run the test again from its start, with a second
        // bus and daemon.
        GTEST_FLAG_SET(death_test_style, "fast");
        char tmpl[] = "/tmp/lumova-keyring-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "services");  // nothing can be started on demand
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // `unix:dir=` lets the bus choose the socket's name inside the run folder, which is why
        // the address has to be read back from the daemon below.
        std::ofstream(root_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << (root_ / "run").string() << "</listen><servicedir>" << (root_ / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
               "own=\"*\"/></policy></busconfig>\n";
        // --nofork keeps the bus under the pid that stop() knows, and --print-address=1 sends the
        // address to standard output, here the pipe.
        int out = -1;
        bus_pid_ = start({"dbus-daemon", "--nofork", "--print-address=1",
                          "--config-file=" + (root_ / "bus.conf").string()},
                         {}, {}, &out);
        ASSERT_GT(bus_pid_, 0);
        // Read byte by byte up to the newline. A bus that ends before printing closes the pipe,
        // the loop stops with an empty line and the next assertion fails instead of hanging.
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        ASSERT_FALSE(line.empty());
        address_ = line;
    }

    void TearDown() override {
        // Runs after a skipped or failed SetUp too, hence the pids that start at -1 and the check
        // for an empty root_. The keyring goes before the bus it is connected to.
        stop(keyring_pid_);
        stop(bus_pid_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Shared by the daemon and the children, so both meet on the same bus. XDG_DATA_HOME here is
    // the daemon's; enter_session() then points the child's to another folder, which keeps
    // settings.json apart from the keyring's files.
    std::vector<std::string> session_env() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (root_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                "XDG_DATA_HOME=" + (root_ / "home" / ".local" / "share").string()};
    }

    // GetNameOwner answers with an error while nobody owns the name, and dbus-send turns that into
    // a non-zero exit status. Asking does not start a service.
    bool secrets_owned() const {
        const int rc =
            std::system(("dbus-send --bus='" + address_ +
                         "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                         "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets "
                         ">/dev/null 2>&1")
                            .c_str());
        return rc == 0;
    }

    // gnome-keyring-daemon with its secrets component, its login keyring unlocked by the password.
    void start_keyring() {
        // The daemon reads the password from its standard input up to the end, which start()
        // provides by closing the pipe. The same password on a later start opens the login keyring
        // kept under the same home.
        keyring_pid_ =
            start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                  session_env(), "mot-de-passe-du-test");
        ASSERT_GT(keyring_pid_, 0);
        // Having a pid does not mean the service answers yet, so this waits for the bus name: up
        // to 500 pauses of 10 ms, 5 s plus the time the queries take.
        for (int i = 0; i < 500 && !secrets_owned(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(secrets_owned());
    }

    // Runs in the child: the process's environment for the private session.
    void enter_session() const {
        ::alarm(60);
        for (const auto& e : session_env()) {
            // Cut at the first '=' because a value may hold more of them, as a bus address like
            // `unix:path=/tmp/x,guid=1` does.
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
        // Vault and timing are process-wide; set in the child, they leave the parent's untouched.
        // The alarm above kills a child that hangs, which then fails the check for exit code 0.
        st::set_token_vault(st::make_secret_service_vault());
        st::set_token_timing(st::default_token_timing);
    }

    json stored() const {
        return json::parse(slurp(root_ / "data" / "io.lumova.desktop" / "settings.json"))
            .at("settings");
    }

    fs::path root_;
    std::string address_;
    pid_t bus_pid_ = -1, keyring_pid_ = -1;
};

// Ends the child with the outcome of its checks.
[[noreturn]] void finish_child() {
    // _exit skips the flushing of stdio, so failure messages would be lost without these calls. It
    // also skips destructors and exit handlers, which belong to the parent's copy of the fixture
    // and its daemons. Failures recorded in the child reach the parent through the exit code
    // alone.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

// One child goes through a whole account life: sign-in, restart, another address, sign-out. A
// second vault object looks straight into the keyring, past the settings' own token cache.
TEST_F(Keyring, SignInStoresTheTokenInTheKeyringAndSignOutRemovesIt) {
    start_keyring();
    EXPECT_EXIT(
        {
            enter_session();
            auto vault = st::make_secret_service_vault();
            EXPECT_EQ(vault->lookup("lea@exemple.fr", 2s).outcome, st::VaultOutcome::NotFound);
            auto saved = st::update_settings([](st::Settings& s) {
                s.account = st::Account{"lea@exemple.fr", "jeton-secret-1"};
            });
            EXPECT_TRUE(saved);
            EXPECT_EQ(stored().at("account").at("token"), "");
            const auto found = vault->lookup("lea@exemple.fr", 2s);
            EXPECT_EQ(found.outcome, st::VaultOutcome::Done);
            EXPECT_EQ(found.token, "jeton-secret-1");

            // As after a restart: an empty cache filled by the start-up look-up.
            st::reset_token_cache();
            st::prefetch_account_token();
            const st::Settings s = st::load_settings();
            EXPECT_TRUE(s.account && s.account->token == "jeton-secret-1" &&
                        !s.account->token_unknown);

            // A new sign-in replaces the token of the previous address.
            EXPECT_TRUE(st::update_settings([](st::Settings& x) {
                x.account = st::Account{"paul@exemple.fr", "jeton-secret-2"};
            }));
            EXPECT_EQ(vault->lookup("lea@exemple.fr", 2s).outcome, st::VaultOutcome::NotFound);
            EXPECT_EQ(vault->lookup("paul@exemple.fr", 2s).token, "jeton-secret-2");

            EXPECT_TRUE(st::update_settings([](st::Settings& x) { x.account.reset(); }));
            EXPECT_EQ(vault->lookup("paul@exemple.fr", 2s).outcome, st::VaultOutcome::NotFound);
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");
    // Read by the parent once the child has ended; the common beginning "jeton-secret" covers the
    // tokens of both addresses.
    const std::string file = slurp(root_ / "data" / "io.lumova.desktop" / "settings.json");
    EXPECT_EQ(file.find("jeton-secret"), std::string::npos);
}

// The file holds the token in clear and the change concerns another field, so any save is enough
// to move it: "ancien" ends up in the keyring and the file keeps an empty string.
TEST_F(Keyring, ATokenOfAnOlderFileMovesIntoTheKeyring) {
    start_keyring();
    fs::create_directories(root_ / "data" / "io.lumova.desktop");
    std::ofstream(root_ / "data" / "io.lumova.desktop" / "settings.json") << json{
        {"settings",
         {{"installId", "0123456789abcdef0123456789abcdef"},
          {"account", {{"email", "lea@exemple.fr"}, {"token", "ancien"}}}}}}.dump();
    EXPECT_EXIT(
        {
            enter_session();
            EXPECT_TRUE(st::update_settings([](st::Settings& s) { s.onboarded = true; }));
            EXPECT_EQ(stored().at("account").at("token"), "");
            EXPECT_EQ(st::make_secret_service_vault()->lookup("lea@exemple.fr", 2s).token,
                      "ancien");
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");
}

// start_keyring() is left out on purpose, which makes the look-up Absent rather than NotFound. The
// first child must also print the notice about the missing keyring on its standard error, where
// EXPECT_EXIT matches its pattern.
TEST_F(Keyring, WithoutASecretServiceTheTokenStaysInTheFile) {
    // The bus runs, but nothing owns the name and nothing can be started for it.
    EXPECT_EXIT(
        {
            enter_session();
            EXPECT_EQ(st::make_secret_service_vault()->lookup("lea@exemple.fr", 2s).outcome,
                      st::VaultOutcome::Absent);
            EXPECT_TRUE(st::update_settings([](st::Settings& s) {
                s.account = st::Account{"lea@exemple.fr", "jeton-fichier"};
            }));
            EXPECT_EQ(stored().at("account").at("token"), "jeton-fichier");
            EXPECT_EQ(st::load_settings().account->token, "jeton-fichier");
            finish_child();
        },
        ::testing::ExitedWithCode(0), "Aucun trousseau de clés");

    // No session bus at all.
    EXPECT_EXIT(
        {
            enter_session();
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            EXPECT_EQ(st::make_secret_service_vault()->lookup("lea@exemple.fr", 2s).outcome,
                      st::VaultOutcome::Absent);
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");
}

// The token is stored before the lock, so the first child must report it as unknown and save
// around it. The second child then proves that this save removed nothing from the keyring.
TEST_F(Keyring, ALockedKeyringLeavesTheTokenUnknownAndLosesNothing) {
    start_keyring();
    EXPECT_EXIT(
        {
            enter_session();
            EXPECT_TRUE(st::update_settings([](st::Settings& s) {
                s.account = st::Account{"lea@exemple.fr", "jeton-verrou"};
            }));
            // Lock the login keyring (locking needs no prompt; unlocking would).
            GError* error = nullptr;
            SecretService* service =
                secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
            EXPECT_NE(service, nullptr);
            GList* collections = secret_service_get_collections(service);
            EXPECT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1);
            g_list_free_full(collections, g_object_unref);

            st::reset_token_cache();
            st::prefetch_account_token();
            st::Settings s = st::load_settings();
            EXPECT_TRUE(s.account.has_value());  // still signed in
            EXPECT_TRUE(s.account && s.account->token_unknown);
            s.onboarded = true;
            EXPECT_TRUE(st::save_settings(s));
            EXPECT_EQ(stored().at("account").at("token"), "");
            EXPECT_EQ(stored().at("account").at("email"), "lea@exemple.fr");
            // A new token cannot go in while it is locked: it stays in the file for now.
            EXPECT_EQ(st::make_secret_service_vault()->store("lea@exemple.fr", "x", 2s),
                      st::VaultOutcome::Unavailable);
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");

    // The next session unlocks the keyring: the token is still there.
    stop(keyring_pid_);
    // A new daemon on the same home: the token can come from nowhere but the keyring files, since
    // the settings file holds an empty one.
    start_keyring();
    EXPECT_EXIT(
        {
            enter_session();
            st::prefetch_account_token();
            const st::Settings s = st::load_settings();
            EXPECT_TRUE(s.account && s.account->token == "jeton-verrou" &&
                        !s.account->token_unknown);
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Keyring, ASlowKeyringLeavesTheTokenUnknownUntilALaterLookUp) {
    start_keyring();
    // The child signals the daemon through this pid, while the daemon remains the parent's child
    // and is reaped by TearDown.
    const pid_t keyring = keyring_pid_;
    EXPECT_EXIT(
        {
            enter_session();
            EXPECT_TRUE(st::update_settings([](st::Settings& s) {
                // Saved while the daemon still answers, so the keyring has the token before
                // SIGSTOP; the cache is then emptied to force a look-up.
                s.account = st::Account{"lea@exemple.fr", "jeton-lent"};
            }));
            st::reset_token_cache();
            st::set_token_timing({.lookup_limit = 300ms, .retry_interval = 0ms});

            ::kill(keyring, SIGSTOP);      // it answers nothing until it goes on
            st::prefetch_account_token();  // gives up at the limit
            st::Settings s = st::load_settings();
            EXPECT_TRUE(s.account && s.account->token_unknown);
            s.onboarded = true;
            EXPECT_TRUE(st::save_settings(s));
            EXPECT_EQ(stored().at("account").at("token"), "");
            ::kill(keyring, SIGCONT);

            std::string token;
            st::set_token_timing({.lookup_limit = 2000ms, .retry_interval = 0ms});
            for (int i = 0; i < 500 && token.empty(); ++i) {
                // A load may still return without the token, so it is repeated for up to 500
                // pauses of 10 ms; the zero retry interval lets a later load try again at once.
                token = st::load_settings().account->token;
                if (token.empty()) std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(token, "jeton-lent");
            finish_child();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
