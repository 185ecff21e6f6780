// The llama-server child against its stand-in: exact arguments, the key only in the environment,
// the working folder, the log and its backup, failures, the health wait, parent death.
#include "llm/server/server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "fakes/llama_server/fake_llama.hpp"
#include "llm/engine/engine.hpp"
#include "llm/server/machine.hpp"
#include "support.hpp"

namespace llm = lumova::llm;
namespace fs = std::filesystem;
using lumova::fakes::FakeLlama;
using lumova::test::DataHome;
using lumova::test::slurp;
using lumova::test::spit;
using namespace std::chrono_literals;

namespace {

// Reads the state letter from `/proc`, as in "123 (name) S". The name may itself contain spaces or
// brackets, so the search goes from the last closing bracket, and the letter is two characters
// further. A zombie counts as dead, and so does a pid with no stat file.
bool alive(int pid) {
    auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The order of the fields matters: both paths are built from `home`, which must exist first. The
// model file is written, but the module is only a path until a test creates it.
struct Launched {
    DataHome home;
    FakeLlama fake;
    fs::path model = home.models_dir() / "gemma-4-E2B_q4_0-it.gguf";
    fs::path module = home.models_dir() / "audio" / "mmproj-gemma-4-E2B-it-Q8_0.gguf";
    Launched() { spit(model, "modèle"); }
};

}  // namespace

// Runs without and with the audio module. Three variables are set beforehand to stand for a user's
// own llama settings: the inherited key must be replaced, and the two others must not reach the
// child.
TEST(ServerLaunch, ExactArgumentsAndTheKeyOnlyInTheEnvironment) {
    for (bool with_module : {false, true}) {
        SCOPED_TRACE(with_module ? "module" : "no module");
        Launched l;
        if (with_module) spit(l.module, "module");
        ::setenv("LLAMA_ARG_MMPROJ", "/tmp/autre-module.gguf", 1);
        ::setenv("LLAMA_API_KEY", "clé-héritée", 1);
        ::setenv("LLAMA_ARG_API_KEY_FILE", "/tmp/cles", 1);
        // The variables are removed right after the launch and before any assertion, so a failure
        // can't leave them set for later tests.
        auto server = llm::launch_server(l.model, l.module);
        ::unsetenv("LLAMA_ARG_MMPROJ");
        ::unsetenv("LLAMA_API_KEY");
        ::unsetenv("LLAMA_ARG_API_KEY_FILE");
        ASSERT_TRUE(server) << server.error().message;
        ASSERT_TRUE(llm::wait_server_healthy(*server));
        const std::string port = std::to_string(server->port);
        std::vector<std::string> want = {(l.fake.llama_dir() / "llama-server").string(),
                                         "--model",
                                         l.model.string(),
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         port,
                                         "--ctx-size",
                                         std::to_string(llm::ctx_size_for(llm::ensure_ram_gb())),
                                         "--parallel",
                                         "1",
                                         "--threads",
                                         std::to_string(llm::thread_count()),
                                         "--jinja",
                                         "--no-webui",
                                         "--swa-full",
                                         "--cache-ram",
                                         "512"};
        if (with_module) {
            want.push_back("--mmproj");
            want.push_back(l.module.string());
        }
        // The batch sizes come last, after the optional module. The whole list is compared in
        // order.
        for (const char* s : {"--batch-size", "128", "--ubatch-size", "128"}) want.push_back(s);
        EXPECT_EQ(l.fake.argv()->get<std::vector<std::string>>(), want);

        // 48 lowercase hexadecimal digits, so 24 bytes.
        EXPECT_TRUE(std::regex_match(server->api_key, std::regex("[0-9a-f]{48}")));
        // A command line can be read by other users of the machine, so nothing shaped like the key
        // may appear in it.
        auto cmdline = slurp("/proc/" + std::to_string(server->child.pid()) + "/cmdline");
        ASSERT_FALSE(cmdline.empty());
        EXPECT_FALSE(std::regex_search(cmdline, std::regex("[0-9a-f]{48}")));
        auto env = *l.fake.env();
        EXPECT_EQ(env["LLAMA_API_KEY"], server->api_key);
        // Holds in the run with a module too: the module is passed as an argument, and the
        // inherited path must not compete with it.
        EXPECT_FALSE(env.contains("LLAMA_ARG_MMPROJ"));
        EXPECT_FALSE(env.contains("LLAMA_ARG_API_KEY_FILE"));
        EXPECT_EQ(env["LUMOVA_FAKE_LLAMA_DIR"],
                  l.fake.control_dir().string());  // the rest is inherited
        // The working folder comes back with symbolic links resolved, so the expected path is
        // resolved too.
        EXPECT_EQ(fs::path(*l.fake.cwd()), fs::canonical(l.fake.llama_dir()));
        EXPECT_TRUE(llm::health_probe(server->port));
        // Taken before the server is moved into `kill_server`. The process must be gone as soon as
        // that call returns.
        int pid = server->child.pid();
        llm::kill_server(std::move(*server));
        EXPECT_FALSE(alive(pid));
    }
}

// The log of the first run becomes the `.1` backup at the second launch, unchanged, and the new
// log begins with its own header line.
TEST(ServerLaunch, FreshKeyAndLogWithBackup) {
    Launched l;
    const fs::path log = l.home.app_dir() / "logs" / "llama-server.log";
    auto first = llm::launch_server(l.model, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_TRUE(llm::wait_server_healthy(*first));
    llm::kill_server(std::move(*first));
    // Read after the server is stopped, so nothing more can be added and the backup can be
    // compared byte for byte.
    auto text = slurp(log);
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex("^lumova : llama-server lancé le \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")))
        << text;
    EXPECT_NE(text.find("build: lumova stand-in"), std::string::npos);  // its stdout
    EXPECT_NE(text.find("main: loading model"), std::string::npos);     // its stderr
    auto second = llm::launch_server(l.model, std::nullopt);
    ASSERT_TRUE(second);
    ASSERT_TRUE(llm::wait_server_healthy(*second));
    EXPECT_EQ(slurp(log.string() + ".1"), text);
    // Position 0 means that the file was started afresh. An appended header would be found there
    // too, but only with the first run's text still behind it.
    EXPECT_EQ(slurp(log).find("lumova : llama-server lancé le "), 0u);
    llm::kill_server(std::move(*second));
}

// Three failures at different moments: the program can't be run, the child exits while loading,
// and loading outlasts the wait. Only the first is an error of `launch_server`. In the others the
// launch succeeds and the health wait reports the problem.
TEST(ServerLaunch, Failures) {
    {
        DataHome home;
        // Without the executable, the message must name the path that was tried and give the
        // system's reason.
        FakeLlama fake(false);
        auto r = llm::launch_server(home.models_dir() / "m.gguf", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, llm::LaunchFailure::Kind::Launch);
        EXPECT_EQ(r.error().message, "Impossible de lancer " +
                                         (fake.llama_dir() / "llama-server").string() +
                                         " : No such file or directory (os error 2)");
    }
    {
        // An unreadable model: the stand-in exits with 1 after its load time.
        DataHome home;
        FakeLlama fake;
        fake.set_process({{"load_ms", 300}});
        auto r = llm::launch_server(home.models_dir() / "absent.gguf", std::nullopt);
        ASSERT_TRUE(r);
        auto wait = llm::wait_server_healthy(*r);
        ASSERT_FALSE(wait);
        EXPECT_EQ(wait.error(), "llama-server s'est arrêté au démarrage (code 1)");
        // Called even though the child has already exited, so stopping must accept a dead process.
        llm::kill_server(std::move(*r));
    }
    {
        Launched l;
        l.fake.set_process({{"load_ms", 60000}});
        auto r = llm::launch_server(l.model, std::nullopt);
        ASSERT_TRUE(r);
        // Loading would take 60 s and the limits given here are far shorter, so the wait must give
        // up while the child is still running.
        auto wait = llm::wait_server_healthy(
            *r, {std::chrono::milliseconds(1200), std::chrono::milliseconds(250)});
        ASSERT_FALSE(wait);
        EXPECT_EQ(wait.error(), "Le modèle n'a pas fini de se charger à temps");
        EXPECT_GE(l.fake.wait_for("health.jsonl", 0ms), true);
        llm::kill_server(std::move(*r));
    }
    EXPECT_FALSE(llm::health_probe(1));
}

// On Linux, a parent-death signal is tied to the thread that created the child, not to the whole
// process. A server launched from a short-lived thread could therefore die too early. The helper
// program ends that thread before it prints the pid.
TEST(ServerLaunch, DiesWithItsParentNotWithTheLaunchingThread) {
    Launched l;
    auto parent = lumova::util::spawn_process({.argv = {LUMOVA_LAUNCH_PARENT, l.model.string()},
                                               .stdout_mode = lumova::util::Stdio::Pipe});
    ASSERT_TRUE(parent);
    std::string line;
    char c;
    while (::read(parent->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    // The pipe also closes if the helper gives up before printing, which leaves the line empty.
    ASSERT_FALSE(line.empty());
    int pid = std::stoi(line);
    // Leaves time for a death caused by the end of the thread to show.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(alive(pid));  // the thread that launched it has ended
    // SIGKILL gives the helper no chance to stop the server itself, so the server's end must come
    // from the system.
    parent->kill(SIGKILL);
    parent->wait();
    bool gone = false;
    // The child dies a little after its parent, so it is checked every 10 ms for up to about 5 s.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !alive(pid);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

// The result tells whether the module flag was up, not whether a server was stopped. It is true
// with an empty slot and the flag raised, then false once the flag is down, and still false when a
// real server is stopped without the flag.
TEST(ServerStop, EmptySlotStillClearsTheModuleFlag) {
    llm::Engine engine;
    engine.audio_module_loaded = true;
    EXPECT_TRUE(llm::stop_engine_server(engine));
    EXPECT_FALSE(llm::stop_engine_server(engine));
    Launched l;
    auto r = llm::launch_server(l.model, std::nullopt);
    ASSERT_TRUE(r);
    int pid = r->child.pid();
    // The engine now owns the process, which is why the pid was taken first.
    engine.process = std::move(*r);
    EXPECT_FALSE(llm::stop_engine_server(engine));
    EXPECT_FALSE(engine.process);
    EXPECT_FALSE(alive(pid));
}

// Checks both sides of each limit: 11.9 GB stays at 8192 and 12 moves to 16384, while 23.99 stays
// there and 24 moves to 32768, which is also the ceiling at 64.
TEST(Machine, ContextSizeByMemory) {
    struct Case {
        double gb;
        unsigned ctx;
    } cases[] = {{4.0, 8192},    {11.9, 8192},  {12.0, 16384},
                 {23.99, 16384}, {24.0, 32768}, {64.0, 32768}};
    for (const auto& c : cases) EXPECT_EQ(llm::ctx_size_for(c.gb), c.ctx) << c.gb;
}

// The inputs are the cpuinfo text, the cgroup quota, the affinity count and the online count,
// tried in that order. Processors 0 and 1 share a physical id, so their 4 cores count once, and 4
// + 4 gives 8 whatever the others say. A quota of 250000 per 100000 is 2.5 and rounds up to 3.
TEST(Machine, ThreadCountFallbacks) {
    const std::string two_sockets =
        "processor\t: 0\nphysical id\t: 0\ncpu cores\t: 4\n\nprocessor\t: 1\nphysical id\t: 0\ncpu "
        "cores\t: 4\n\n"
        "processor\t: 2\nphysical id\t: 1\ncpu cores\t: 4\n\n";
    const std::string no_ids = "processor\t: 0\nmodel name\t: ARM\n\nprocessor\t: 1\n\n";
    struct Case {
        const char* name;
        llm::ThreadCountInputs in;
        unsigned want;
    } cases[] = {
        {"two physical ids", {two_sockets, "200000 100000", 3, 16}, 8},
        {"no cpuinfo: cgroup quota", {std::nullopt, "250000 100000", 16, 32}, 3},
        {"sum 0: cgroup quota", {no_ids, "100000 100000", 16, 32}, 1},
        {"no quota: affinity", {no_ids, "max 100000", 6, 32}, 6},
        {"no cgroup: affinity", {std::nullopt, std::nullopt, 6, 32}, 6},
        {"online", {std::nullopt, std::nullopt, 0, 12}, 12},
        {"at least one", {std::nullopt, std::nullopt, 0, 0}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(llm::thread_count_from(c.in), c.want) << c.name;
}

// Replaces the system files with fixed texts: 16777216 kB is 16 GB, and a single physical id gives
// its 6 cores. Other paths read as absent.
TEST(Machine, InjectedTexts) {
    llm::set_machine_text_source([](const std::string& path) -> std::optional<std::string> {
        if (path == "/proc/meminfo") return "MemTotal:       16777216 kB\nMemFree: 1 kB\n";
        if (path == "/proc/cpuinfo") return "physical id\t: 0\ncpu cores\t: 6\n\n";
        return std::nullopt;
    });
    EXPECT_DOUBLE_EQ(llm::total_ram_gb(), 16.0);
    EXPECT_EQ(llm::thread_count(), 6u);
    // An empty source brings the real files back. Left in place, the fixed texts would reach later
    // tests in the same process.
    llm::set_machine_text_source({});
    EXPECT_GT(llm::total_ram_gb(), 0.0);
    // Checks the unit as well: a time in seconds would be about a thousand times too small.
    EXPECT_GT(llm::now_ms(), 1'600'000'000'000ULL);
}
