// The self-update as the program wires it, in the real shell on a session bus of this test's own:
// the telemetry sent (or not) before the relaunch, and the real program started as the new
// version once the single-instance name was given up.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/update_feed/fake_update_feed.hpp"
#include "fakes/update_feed/signing.hpp"
#include "lib/generated_context.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "lib/wire_maintenance.hpp"
#include "log/log.hpp"
#include "settings/token_vault.hpp"
#include "shell/app.hpp"
#include "shell/json_store.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/state_store.hpp"
#include "updates/task.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;
using namespace std::chrono_literals;

// Runs the update steps against real surroundings: a private D-Bus daemon started before the
// tests, a temporary home reached through environment variables, and loopback servers for the
// cloud and the update feed. The first suite installs a signed package and counts the telemetry
// batches at the moment the relaunch would begin. The second lets the relaunch start the real
// program and follows the bus name from this process to the new one. Environment variables are the
// shared state: each test sets them before building the shell, and the started program inherits
// them.
constexpr const char* install_id = "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f";
// Serves both as the bus name that marks the single instance and as the name of the data
// directory.
constexpr const char* app_name = "io.lumova.desktop";
// How long the real program may take to start and take the name under a loaded machine.
constexpr auto start_limit = 45s;

// A file that cannot be opened gives an empty string, not an error. Reading up to the end also
// suits the /proc files, which report no size.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A session bus for this process alone, set before anything connects to one.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override {
        util::Command c;
        // The daemon stays in the foreground so that the spawned child is the daemon itself and
        // TearDown can signal and reap it. It prints its address on descriptor 1, which is the
        // pipe.
        c.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
        c.stdout_mode = util::Stdio::Pipe;
        c.kill_with_parent = true;
        auto child = util::spawn_process(c);
        ASSERT_TRUE(child) << child.error();
        daemon_ = std::move(*child);
        // The blocking read doubles as the wait for readiness: the address line arrives once the
        // daemon listens. If the daemon ends early the pipe closes, the line stays empty and the
        // assertion below fails.
        std::string line;
        char ch;
        while (::read(daemon_->stdout_fd(), &ch, 1) == 1 && ch != '\n') line.push_back(ch);
        ASSERT_FALSE(line.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
        address = line;
    }
    void TearDown() override {
        // Empty when the spawn failed, since TearDown runs even after a fatal failure in SetUp.
        if (daemon_) {
            daemon_->kill(SIGTERM);
            daemon_->wait();
        }
    }
    static inline std::string address;

private:
    std::optional<util::Child> daemon_;
};
// Registered during static initialization, so SetUp runs before the first test. GoogleTest takes
// ownership of the pointer and deletes it.
const auto* bus_environment = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// A second connection to the bus, as any other program sees the names.
class BusWatcher {
public:
    BusWatcher() {
        GError* e = nullptr;
        // Opens a separate connection instead of the shared one from g_bus_get, so its view does
        // not depend on the connection the shell uses. On failure conn_ stays null and owner_pid
        // answers none.
        conn_ = g_dbus_connection_new_for_address_sync(
            PrivateBus::address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        if (e) g_error_free(e);
    }
    ~BusWatcher() {
        if (conn_) g_object_unref(conn_);
    }
    // The process owning `name`, or none.
    std::optional<pid_t> owner_pid(const char* name) const {
        if (!conn_) return std::nullopt;
        // Two calls are needed: the well-known name gives the owner's unique name, and that gives
        // the process. A name without an owner is an error reply, which becomes none.
        GVariant* owner = call("GetNameOwner", g_variant_new("(s)", name), "(s)");
        if (!owner) return std::nullopt;
        const gchar* unique = nullptr;
        // "&s" borrows the string from owner, so owner may only be released after the second call
        // has used it.
        g_variant_get(owner, "(&s)", &unique);
        GVariant* pid = call("GetConnectionUnixProcessID", g_variant_new("(s)", unique), "(u)");
        g_variant_unref(owner);
        // The owner may leave the bus between the two calls; that also counts as no owner.
        if (!pid) return std::nullopt;
        guint32 value = 0;
        g_variant_get(pid, "(u)", &value);
        g_variant_unref(pid);
        return static_cast<pid_t>(value);
    }

private:
    // The call consumes the floating args. The caller must unref a non-null result; an error, a
    // reply of another type or five seconds without an answer gives null.
    GVariant* call(const char* method, GVariant* args, const char* reply) const {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            args, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        if (e) g_error_free(e);
        return r;
    }
    GDBusConnection* conn_ = nullptr;
};

// A home of the test's own (inherited by the relaunched program), onboarded, telemetry wired.
class Home {
public:
    Home() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/lumova-maintenance-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::unsetenv("APPIMAGE");
        ::unsetenv("LUMOVA_API_TOKEN");
        settings::set_token_vault(nullptr);
        // Creating the logs directory also creates its parent, which settings.json needs, since an
        // ofstream makes no directories.
        fs::create_directories(root / "data" / app_name / "logs");
        // The cloud engine: the relaunched program starts no model download (nothing leaves the
        // machine).
        std::ofstream(root / "data" / app_name / "settings.json")
            << R"({"settings":{"onboarded":true,"autostartInitialized":true,"engineMode":"remote"}})";
        log::set_log_path(root / "data" / app_name / "logs" / "lumova.log");
    }
    ~Home() {
        ::unsetenv("APPIMAGE");
        // The error code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string log_text() const { return slurp(root / "data" / app_name / "logs" / "lumova.log"); }
    fs::path root;
};

std::optional<shell::App> build_app(bool single_instance,
                                    const shell::UpdaterConfig& updater = {}) {
    shell::ShellConfig config;
    config.argv = {"lumova"};
    config.single_instance = single_instance;
    auto context = lib::assemble_app_context(lib::embedded_assets());
    context.updater = updater;
    auto built = shell::build_shell(config, context);
    // A build may succeed without an app, when another instance already holds the name. Both cases
    // record a test failure and return none, so callers assert on the result.
    if (!built || !built->app) {
        ADD_FAILURE() << (built ? std::string("remote instance") : built.error());
        return std::nullopt;
    }
    return built->app;
}

void write_executable(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is made executable.
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, fs::perms::owner_all);
}

// ---- the telemetry of an installed update, before its relaunch

struct TelemetryCase {
    const char* name;
    const char* telemetry;  // LUMOVA_TELEMETRY, none: unset
    bool batch_before_relaunch;
};

// Makes GoogleTest print the case name instead of the raw bytes of the structure.
void PrintTo(const TelemetryCase& c, std::ostream* os) { *os << c.name; }

class UpdateTelemetry : public ::testing::TestWithParam<TelemetryCase> {};

TEST_P(UpdateTelemetry, TheQueueGoesBeforeTheRelaunchUnlessOptedOut) {
    const auto& c = GetParam();
    Home home;
    if (c.telemetry)
        ::setenv("LUMOVA_TELEMETRY", c.telemetry, 1);
    else
        ::unsetenv("LUMOVA_TELEMETRY");
    fakes::FakeCloud cloud;
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1/").c_str(), 1);
    telemetry::State st;
    st.install = install_id;
    st.installed = "2026-12-01";
    telemetry::save_telemetry_state(st);
    const auto queue = *telemetry::queue_file_path();
    {
        std::ofstream out(queue);
        // The queued events carry the current time, in seconds, so they are fresh when the task
        // runs.
        const auto t = static_cast<long>(::time(nullptr));
        for (int i = 0; i < 3; ++i)
            out << R"({"n":"jour_actif","p":{"i":)" << i << R"(},"t":)" << t << "}\n";
    }
    // The lines were written straight to the file, so the pending count is taken after them.
    telemetry::count_pending_telemetry();

    // A signed newer AppImage on the loopback feed; the running one is a test file.
    const fs::path dir = home.root / "applis";
    fs::create_directories(dir);
    const fs::path appimage = dir / "Lumova.AppImage";
    write_executable(appimage, "#!/bin/sh\necho ancienne\n");
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    const auto key = fakes::make_signing_key(home.root, "cle");
    const std::string package = "#!/bin/sh\necho nouvelle\n";
    write_executable(home.root / "paquet", package);
    fakes::FakeUpdateFeed feed;
    feed.set_package("Lumova.AppImage", package);
    // The signed label repeats the version and the package kind given in this feed, and the feed's
    // key pair is the one whose public half goes into the updater configuration below.
    const nlohmann::json latest = {
        {"version", "9.9.9"},
        {"packages",
         {{"appimage",
           {{"url", feed.package_url("Lumova.AppImage")},
            {"signature",
             fakes::sign_package(key, home.root / "paquet", "lumova 9.9.9 appimage")}}}}}};
    feed.set_feed(latest.dump());

    shell::UpdaterConfig updater;
    updater.endpoints = {feed.feed_url()};
    updater.pubkey = key.pubkey_base64;
    auto built = build_app(false, updater);
    ASSERT_TRUE(built);
    shell::App app = *built;

    updates::UpdateTimings t;
    // The two pauses are cut to one millisecond so the task runs through without real waiting.
    t.restarting_shown = 1ms;
    t.watcher_wait = 1ms;
    updates::set_update_timings(t);
    updates::UpdateServices s = lib::update_services(app);
    // Stays empty if the relaunch is never reached, which tells a failed update from a relaunch
    // with zero batches.
    std::optional<std::size_t> batches_at_relaunch;
    auto batches = [&] {
        std::size_t n = 0;
        for (const auto& r : cloud.requests())
            if (r.path.ends_with("/events")) ++n;
        return n;
    };
    // Replaces the real relaunch: it starts no process and only notes how many batches had arrived
    // by then.
    s.start_relaunch = [&] { batches_at_relaunch = batches(); };
    s.suspend = [] {};
    updates::run_update_task(s);
    updates::set_update_timings({});

    ASSERT_TRUE(batches_at_relaunch) << home.log_text();
    EXPECT_EQ(slurp(appimage), package) << "installed before the relaunch";
    if (c.batch_before_relaunch) {
        // The three queued events travel in one request, so the expected count is 1, not 3.
        EXPECT_EQ(*batches_at_relaunch, 1u) << c.name;
        EXPECT_TRUE(telemetry::read_queue_lines(queue).empty()) << c.name;
    } else {
        EXPECT_EQ(*batches_at_relaunch, 0u) << c.name;
        EXPECT_EQ(telemetry::read_queue_lines(queue).size(), 3u) << c.name << ": kept on disk";
    }
    // Counted again after the task has returned, to catch a batch sent later than the hand-over.
    EXPECT_EQ(batches(), *batches_at_relaunch) << "nothing sent after the hand-over";
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_TELEMETRY");
}

INSTANTIATE_TEST_SUITE_P(MaintenanceWiring, UpdateTelemetry,
                         ::testing::Values(TelemetryCase{"OptedOut", "0", false},
                                           TelemetryCase{"Unset", nullptr, true},
                                           TelemetryCase{"One", "1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the real program started as the new version

class RealRelaunch : public ::testing::TestWithParam<bool> {};  // true: AppImage

TEST_P(RealRelaunch, TheNameIsFreeBeforeTheNewProgramStartsAndTakesIt) {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X server (scripts/test-session)";
    const bool appimage_kind = GetParam();
    Home home;
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("LUMOVA_API_URL", "http://127.0.0.1:9/", 1);  // nothing leaves the machine
    // Connected before the shell is built, so it sees the name both taken and released.
    const BusWatcher bus;

    auto built = build_app(true);
    ASSERT_TRUE(built);
    shell::App app = *built;
    ASSERT_EQ(bus.owner_pid(app_name), std::optional<pid_t>(::getpid()))
        << "the running version holds the name";

    // Resolved to its canonical path because /proc/<pid>/exe, compared below, gives the resolved
    // path too.
    const fs::path program = fs::canonical(LUMOVA_PROGRAM);
    const fs::path dir = home.root / "applis";
    fs::create_directories(dir);
    fs::path appimage, previous;
    // Stays empty for the AppImage, whose path is in the APPIMAGE variable; the package case
    // records the program's path instead.
    fs::path recorded;
    if (appimage_kind) {
        // The installation left the new version in place and the old one beside it.
        appimage = dir / "Lumova.AppImage";
        // A link lets the real program be started under the AppImage's path without copying it.
        fs::create_symlink(program, appimage);
        previous = dir / "Lumova.AppImage.precedent";
        write_executable(previous, "#!/bin/sh\necho ancienne\n");
        ::setenv("APPIMAGE", appimage.c_str(), 1);
    } else {
        recorded = program;
    }

    updates::RelaunchServices r = lib::relaunch_services(app, recorded);
    EXPECT_EQ(r.kind, appimage_kind ? shell::updater::PackageKind::AppImage
                                    : shell::updater::our_package_kind());
    // The outer optional tells whether the release was called, the inner one who owned the name
    // right after it.
    std::optional<std::optional<pid_t>> owner_after_release;
    // The original hook is copied first; the wrapper replaces it in r and would otherwise call
    // itself.
    auto release = r.release_single_instance;
    r.release_single_instance = [&] {
        release();
        owner_after_release = bus.owner_pid(app_name);
    };
    bool ended = false;
    // The test process must outlive the relaunch to check it, so the end of the process is only
    // noted.
    r.end_process = [&] { ended = true; };
    updates::relaunch_after_update(r);

    EXPECT_TRUE(ended);
    ASSERT_TRUE(owner_after_release);
    EXPECT_EQ(*owner_after_release, std::nullopt) << "released before the new program starts";

    std::optional<pid_t> owner;
    const auto until = std::chrono::steady_clock::now() + start_limit;
    // Polls every 50 ms and stops at the first owner other than this process, so a quick start
    // does not cost the full limit.
    while (std::chrono::steady_clock::now() < until) {
        owner = bus.owner_pid(app_name);
        if (owner && *owner != ::getpid()) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(owner && *owner != ::getpid()) << home.log_text();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(*owner) / "exe", ec), program);
    std::string cmdline = slurp(fs::path("/proc") / std::to_string(*owner) / "cmdline");
    // The arguments in cmdline are separated by NUL bytes; spaces make the text searchable and
    // readable in a failure message.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find("--au-demarrage"), std::string::npos) << cmdline;
    if (appimage_kind) {
        EXPECT_FALSE(fs::exists(previous)) << "the new version's set-up removed the old one";
        EXPECT_TRUE(fs::is_symlink(appimage)) << "no rollback";
    }
    EXPECT_EQ(home.log_text().find("ne démarre pas"), std::string::npos);

    // The new version is this test's child: ended and reaped here.
    ::kill(*owner, SIGKILL);
    ::waitpid(*owner, nullptr, 0);
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_TELEMETRY");
}

// Bool() yields false and true, so the test runs once as Package and once as AppImage.
INSTANTIATE_TEST_SUITE_P(MaintenanceWiring, RealRelaunch, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("AppImage") : std::string("Package");
});

}  // namespace
