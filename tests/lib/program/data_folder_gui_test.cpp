// The real program against a hostile data folder: a queue line nested 100,000 deep, a settings
// record with one wrong-typed key beside a token held by a real gnome-keyring-daemon, FIFOs in
// place of the stores, the queue, the log, the crash marker, the diagnostics reports and the tray's
// picture.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/harness/helper_process.hpp"
#include "lib/harness/x_windows.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using lumova::util::Child;
using lumova::util::Command;
using lumova::util::Environment;
using lumova::util::Stdio;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return lumova::test::wait_until(done, limit);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

using Server = lumova::test::HelperProcess;

std::string start_server(Server& server, std::vector<std::string> argv, const Environment* env) {
    return lumova::test::start_helper(server, std::move(argv), env);
}

// One program with a home, a session bus and an X server of its own; telemetry on, the cloud
// at `cloud`.
struct Instance {
    fs::path root;
    Server bus, x, keyring, program;
    Environment env;
    std::string display;
    std::string err;  // what the program wrote on its standard error so far

    explicit Instance(const lumova::fakes::FakeCloud& cloud) {
        std::string tmpl = (fs::path(::testing::TempDir()) / "home-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        env = lumova::util::without(lumova::util::current_environment(),
                                    {"WAYLAND_DISPLAY", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS",
                                     "APPIMAGE", "LUMOVA_API_TOKEN"});
        env["HOME"] = root.string();
        env["XDG_CONFIG_HOME"] = (root / "config").string();
        env["XDG_DATA_HOME"] = (root / "data").string();
        env["XDG_CACHE_HOME"] = (root / "cache").string();
        env["XDG_RUNTIME_DIR"] = root.string();
        env["LUMOVA_TELEMETRY"] = "1";
        env["LUMOVA_API_URL"] = cloud.url() + "/v1";
        env["DBUS_SESSION_BUS_ADDRESS"] = start_server(
            bus, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
            nullptr);
        display = ":" + start_server(x,
                                     {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"},
                                     nullptr);
        env["DISPLAY"] = display;
        fs::create_directories(data());
    }
    ~Instance() {
        if (program.child) {
            program.child->kill(SIGTERM);
            if (!program.child->wait_for(20s)) program.child->kill(SIGKILL);
            program.child.reset();
        }
        std::error_code ec;
        for (int i = 0; i < 200; ++i) {
            fs::remove_all(root, ec);
            if (!ec) return;
            std::this_thread::sleep_for(50ms);
        }
    }
    fs::path data() const { return root / "data/io.lumova.desktop"; }

    void start() {
        Command c;
        c.argv = {LUMOVA_PROGRAM};
        c.env = env;
        c.stderr_mode = Stdio::Pipe;
        c.kill_with_parent = true;
        c.new_process_group = true;
        auto child = lumova::util::spawn_process(c);
        ASSERT_TRUE(child) << child.error();
        program.child = std::move(*child);
    }
    bool up() { return program.child && program.child->try_wait() == std::nullopt; }
    // Takes what the program wrote since the last look (never blocks).
    const std::string& read_err() {
        if (!program.child) return err;
        char buf[8192];
        for (;;) {
            pollfd p{program.child->stderr_fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(program.child->stderr_fd(), buf, sizeof buf);
            if (n <= 0) break;
            err.append(buf, static_cast<std::size_t>(n));
        }
        return err;
    }
    // The event loop runs: the first window's page has been painted.
    bool painted() const {
        for (const auto& w : lumova::test::viewable_windows(display)) {
            if (w.name != "lumova" || w.width > 632) continue;
            auto card = lumova::test::card_pixels(display, w.id);
            if (card && card->lit >= 0.5) return true;
        }
        return false;
    }
    // The program's start, waited for while reading its standard error.
    bool started() {
        return wait_for([&] {
                   read_err();
                   return !up() || painted();
               }) &&
               up();
    }

    // gnome-keyring-daemon on this bus, its login keyring unlocked.
    bool start_keyring() {
        Command c;
        c.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"};
        c.env = env;
        c.stdin_mode = Stdio::Pipe;
        c.kill_with_parent = true;
        auto child = lumova::util::spawn_process(c);
        if (!child) return false;
        const std::string password = "mot-de-passe-du-test";
        (void)!::write(child->stdin_fd(), password.data(), password.size());
        child->close_stdin();
        keyring.child = std::move(*child);
        return wait_for(
            [&] {
                return run({"dbus-send", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                            "string:org.freedesktop.secrets"})
                           .status == 0;
            },
            20s);
    }
    lumova::util::ProcessOutput run(std::vector<std::string> argv, std::string_view input = {}) {
        Command c;
        c.argv = std::move(argv);
        c.env = env;
        auto out = lumova::util::run_process(c, input, 20s);
        return out.value_or(lumova::util::ProcessOutput{});
    }
};

// The program's entry for the account token, as its vault writes it.
const std::vector<std::string> token_attributes = {"application", "io.lumova.desktop",
                                                   "email",       "lea@exemple.fr",
                                                   "xdg:schema",  "io.lumova.desktop.AccountToken"};

}  // namespace

// A line nested 100,000 deep between plain events: the program stays up, sends the others and
// drops that line from the queue.
TEST(DataFolder, ADeepQueueLineIsDroppedAndTheOtherEventsAreSent) {
    lumova::fakes::FakeCloud cloud;
    Instance lumova(cloud);
    std::ofstream(lumova.data() / "settings.json")
        << R"({"settings":{"onboarded":true,"autostartInitialized":true}})";
    // Enough plain events that the first event of the start wakes the upload at once.
    const std::string deep = R"({"n":"profond","p":)" + std::string(100'000, '[') +
                             std::string(100'000, ']') + ",\"t\":" + std::to_string(now_s()) + "}";
    std::string queue;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("ordinaire_" + std::to_string(i));
        queue += R"({"n":")" + names.back() + R"(","p":{},"t":)" + std::to_string(now_s()) + "}\n";
        if (i == 29) queue += deep + "\n";
    }
    std::ofstream(lumova.data() / "telemetry-queue.jsonl", std::ios::binary) << queue;

    lumova.start();
    const auto sent = [&] {
        std::string bodies;
        for (const auto& r : cloud.requests())
            if (r.path == "/v1/events") bodies += r.body;
        return bodies;
    };
    const fs::path queue_file = lumova.data() / "telemetry-queue.jsonl";
    ASSERT_TRUE(wait_for([&] {
        const std::string left = slurp(queue_file);
        return !lumova.up() ||
               (cloud.count("/v1/events") > 0 && left.find("profond") == std::string::npos &&
                left.find("ordinaire_") == std::string::npos);
    }));
    EXPECT_TRUE(lumova.up()) << "the program ended: " << lumova.read_err();
    const std::string bodies = sent();
    for (const auto& name : names)
        EXPECT_NE(bodies.find('"' + name + '"'), std::string::npos) << name;
    EXPECT_EQ(bodies.find("profond"), std::string::npos);
    for (const auto& r : cloud.requests())
        if (r.path == "/v1/events") EXPECT_TRUE(json::accept(r.body)) << r.body.substr(0, 200);
    EXPECT_TRUE(lumova.started());
    EXPECT_NE(lumova.read_err().find("telemetry-queue.jsonl écartée"), std::string::npos)
        << lumova.err;
}

// A queue of a million short lines, past the stores' bound: the start's first event trims it to
// its newest lines and wakes the upload, which sends them; the oldest are gone, and the log tells
// how much was left out.
TEST(DataFolder, AnOversizedQueueSendsItsNewestEvents) {
    lumova::fakes::FakeCloud cloud;
    Instance lumova(cloud);
    std::ofstream(lumova.data() / "settings.json")
        << R"({"settings":{"onboarded":true,"autostartInitialized":true}})";
    const fs::path queue_file = lumova.data() / "telemetry-queue.jsonl";
    constexpr int lines = 1'000'000;
    {
        std::ofstream out(queue_file, std::ios::binary);
        const std::string tail = R"(},"t":)" + std::to_string(now_s()) + "}\n";
        for (int i = 0; i < lines; ++i) out << R"({"n":"q","p":{"i":)" << i << tail;
    }
    ASSERT_GT(fs::file_size(queue_file), 16u << 20);
    const auto sent = [&] {
        std::string bodies;
        for (const auto& r : cloud.requests())
            if (r.path == "/v1/events") bodies += r.body;
        return bodies;
    };
    lumova.start();
    const std::string newest = R"("i":)" + std::to_string(lines - 1) + "}";
    ASSERT_TRUE(wait_for([&] { return !lumova.up() || sent().find(newest) != std::string::npos; }))
        << cloud.count("/v1/events");
    EXPECT_TRUE(lumova.up()) << "the program ended: " << lumova.read_err();
    const std::string bodies = sent();
    EXPECT_NE(bodies.find(R"("i":)" + std::to_string(lines - 1500) + "}"), std::string::npos);
    EXPECT_EQ(bodies.find(R"("i":0})"), std::string::npos);
    EXPECT_LT(fs::file_size(queue_file), 1u << 20);
    EXPECT_TRUE(lumova.started());
    EXPECT_NE(lumova.read_err().find("telemetry-queue.jsonl dépasse 16 Mio : ses "),
              std::string::npos)
        << lumova.err;
}

// Dotfiles kept in a folder of links: a settings.json that is a link to a file of the user's is
// the user's settings. The start reads it (the user stays onboarded, the installation keeps its
// identifier) and writes its one-time changes through the link.
TEST(DataFolder, ALinkedSettingsFileIsTheUsersSettings) {
    lumova::fakes::FakeCloud cloud;
    Instance lumova(cloud);
    const std::string install_id = "0123456789abcdef0123456789abcdef";
    const fs::path target = lumova.root / "dotfiles" / "lumova-settings.json";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << R"({"settings":{"onboarded":true,"autostartInitialized":true,)"
                          << R"("shortcut":"Alt+J","installId":")" << install_id << R"("}})";
    const fs::path file = lumova.data() / "settings.json";
    fs::create_symlink(target, file);
    lumova.start();
    // The start's one-time migration marks the record, through the link.
    ASSERT_TRUE(wait_for([&] {
        const json now = json::parse(slurp(target), nullptr, false);
        return !lumova.up() || (now.is_object() && now["settings"].value("altShortcuts", false));
    }));
    EXPECT_TRUE(lumova.started()) << lumova.err;
    EXPECT_TRUE(fs::is_symlink(file));
    const json stored = json::parse(slurp(target), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << slurp(target);
    EXPECT_EQ(stored["settings"].value("onboarded", false), true);
    EXPECT_EQ(stored["settings"].value("installId", ""), install_id);
    EXPECT_EQ(stored["settings"].value("shortcut", ""), "Alt+J");
    for (const auto& e : fs::directory_iterator(lumova.data()))
        EXPECT_FALSE(e.path().filename().string().starts_with("settings.json.unreadable-"))
            << e.path();
    EXPECT_EQ(lumova.read_err().find("settings.json n'est pas un fichier ordinaire"),
              std::string::npos)
        << lumova.err;
}

// One wrong-typed key makes the record unreadable; replacing it signs nobody out: the keyring
// keeps the token and the installation its identifier.
TEST(DataFolder, AnUnreadableSettingsRecordLeavesTheTokenInTheKeyring) {
    struct Case {
        const char* name;
        const char* key;
        const char* value;
    } cases[] = {
        {"onboarded 1", "onboarded", "1"},
        {"language 5", "language", "5"},
        {"shortcut 1e308", "shortcut", "1e308"},
        {"measuredAtMs 2^64", "localSpeed",
         R"({"tokensPerSecond":20.0,"model":"gemma-4-E2B_q4_0-it.gguf","machine":"",)"
         R"("measuredAtMs":18446744073709551616,"samples":[]})"},
    };
    const std::string install_id = "0123456789abcdef0123456789abcdef";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumova::fakes::FakeCloud cloud;
        Instance lumova(cloud);
        ASSERT_TRUE(lumova.start_keyring());
        ASSERT_EQ(
            lumova
                .run(
                    [&] {
                        std::vector<std::string> a = {"secret-tool", "store", "--label=Lumova"};
                        a.insert(a.end(), token_attributes.begin(), token_attributes.end());
                        return a;
                    }(),
                    "jeton-du-trousseau")
                .status,
            0);
        const auto lookup = [&] {
            std::vector<std::string> a = {"secret-tool", "lookup"};
            a.insert(a.end(), token_attributes.begin(), token_attributes.end());
            return lumova.run(a).out;
        };
        ASSERT_EQ(lookup(), "jeton-du-trousseau");
        const std::string bad = std::string("\"") + c.key + "\":" + c.value;
        std::ofstream(lumova.data() / "settings.json")
            << R"({"settings":{"onboarded":true,"autostartInitialized":true,"installId":")"
            << install_id << R"(","account":{"email":"lea@exemple.fr","token":""},)" << bad << "}}";
        lumova.start();
        const fs::path file = lumova.data() / "settings.json";
        // The record is replaced once its copy is kept aside.
        const json wrong = json::parse(c.value);
        ASSERT_TRUE(wait_for([&] {
            const json now = json::parse(slurp(file), nullptr, false);
            return !lumova.up() || (now.is_object() && now.contains("settings") &&
                                    now["settings"].value(c.key, json()) != wrong);
        }));
        EXPECT_TRUE(lumova.started()) << lumova.err;
        EXPECT_EQ(lookup(), "jeton-du-trousseau");
        const json stored = json::parse(slurp(file), nullptr, false);
        ASSERT_TRUE(stored.is_object()) << slurp(file);
        EXPECT_EQ(stored["settings"].value("installId", ""), install_id);
        std::size_t kept = 0;
        for (const auto& e : fs::directory_iterator(lumova.data()))
            if (e.path().filename().string().starts_with("settings.json.unreadable-")) ++kept;
        EXPECT_EQ(kept, 1u);
    }
}

// Nothing in the data folder that is not a regular file holds the start: each is skipped or
// put aside with a line in the log.
TEST(DataFolder, FifosInPlaceOfTheFilesHoldNothingUp) {
    struct Row {
        const char* file;
        const char* logged;  // the log line's start, or none where the log itself is the FIFO
    };
    const Row at_start[] = {
        {"settings.json", "settings.json n'est pas un fichier ordinaire"},
        {"context.json", "context.json n'est pas un fichier ordinaire"},
        {"stats.json", "stats.json n'est pas un fichier ordinaire"},
        {"telemetry.json", "telemetry.json n'est pas un fichier ordinaire"},
        {"telemetry-queue.jsonl", "telemetry-queue.jsonl n'est pas un fichier ordinaire"},
        {"logs/plantage.txt", "plantage.txt n'est pas un fichier ordinaire"},
        {"logs/lumova.log", nullptr},
    };
    lumova::fakes::FakeCloud cloud;
    {
        Instance lumova(cloud);
        fs::create_directories(lumova.data() / "logs");
        for (const auto& row : at_start)
            ASSERT_EQ(::mkfifo((lumova.data() / row.file).c_str(), 0600), 0) << row.file;
        // The tray's picture in the cache, written on the start's file lane, replaces its FIFO.
        const fs::path icon = lumova.root / "cache/io.lumova.desktop/tray-icon.png";
        fs::create_directories(icon.parent_path());
        ASSERT_EQ(::mkfifo(icon.c_str(), 0600), 0);
        lumova.start();
        EXPECT_TRUE(lumova.started()) << lumova.read_err();
        EXPECT_TRUE(wait_for([&] { return fs::is_regular_file(icon); }, 20s));
        for (const auto& row : at_start) {
            if (!row.logged) continue;
            EXPECT_TRUE(wait_for(
                [&] { return lumova.read_err().find(row.logged) != std::string::npos; }, 20s))
                << row.file << "\n"
                << lumova.err;
        }
    }

    // After a crash the reports are sent: a FIFO among them and in place of their state file
    // holds neither the start nor the sender.
    const Row reports[] = {
        {"diagnostics.json", "diagnostics.json n'est pas un fichier ordinaire"},
        {"diagnostics/1000-app-ancien.json", "1000-app-ancien.json n'est pas un fichier ordinaire"},
    };
    Instance lumova(cloud);
    fs::create_directories(lumova.data() / "logs");
    fs::create_directories(lumova.data() / "diagnostics");
    std::ofstream(lumova.data() / "logs/plantage.txt") << "signal SIGSEGV : essai";
    for (const auto& row : reports)
        ASSERT_EQ(::mkfifo((lumova.data() / row.file).c_str(), 0600), 0) << row.file;
    lumova.start();
    EXPECT_TRUE(lumova.started()) << lumova.read_err();
    EXPECT_TRUE(wait_for([&] { return cloud.count("/v1/diagnostics") > 0; }));
    for (const auto& row : reports)
        EXPECT_NE(lumova.read_err().find(row.logged), std::string::npos) << row.file << "\n"
                                                                         << lumova.err;
}
