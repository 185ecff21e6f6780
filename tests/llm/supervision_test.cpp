// Keeping the engine alive against the stand-in: a killed server, the restart budget, a death
// during the warm-up, a frozen server, the sleep watch, the summon's 60 s rule and the wait of
// local requests.
#include "llm/engine/supervision.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/engine/start.hpp"
#include "llm/server/machine.hpp"
#include "settings/settings.hpp"

namespace llm = lumova::llm;
namespace fakes = lumova::fakes;
namespace settings = lumova::settings;
using namespace std::chrono_literals;
using Kind = llm::EngineStatus::Kind;

namespace {

// WNOWAIT leaves the dead child waitable, so the engine's own check can still collect its exit
// status and report signal 9. The loop gives up silently after 2000 polls of 5 ms, about 10 s.
void wait_dead(int pid) {
    // Until the whole process has gone (not only its main thread), without reaping it.
    for (int i = 0; i < 2000; ++i) {
        // Zeroed on each turn because waitid with WNOHANG also returns 0 when nothing has exited
        // yet. Only a filled si_pid tells a real exit from that case.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return;
        // Short sleeps keep the wait close to the moment of death, so the tests measure the
        // engine's reaction and not this helper's delay.
        std::this_thread::sleep_for(5ms);
    }
}

// Gives the states in the order they were emitted since the sink was last cleared. An event
// without a "state" key adds an empty string, which would then show up in the comparisons.
std::vector<std::string> states(const fakes::ReadyEngine& f) {
    std::vector<std::string> out;
    for (const auto& e : f.recorder.sink->named("engine-status"))
        out.push_back(e.payload.value("state", ""));
    return out;
}

// Restart instants are shared state with their own mutex, so even reading the size takes the lock.
std::size_t restarts() {
    auto& r = llm::restart_instants();
    std::lock_guard lock(r.mutex);
    return r.instants.size();
}

}  // namespace

// The tick gets 30000 ms, well under the sleep limit of 90000, so what notices the death here is
// the check for an exited server and not the wake-up probe.
TEST(Supervision, AKilledServerIsNoticedWithinATickAndRestarted) {
    fakes::ReadyEngine f;
    const int pid = f.server_pid();
    // A pid of 0 would make the kill below signal the whole process group, the test program
    // included, so the test has to stop here.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // The tick looks for an exited process just once. Without this wait it could run before the
    // kernel has finished the kill, and see a live server.
    wait_dead(pid);
    // Drops the events of the first start, so that index 0 below is the first status sent after
    // the death.
    f.recorder.sink->clear();
    llm::sleep_watch_tick(*f.engine, 30000);
    auto first = f.recorder.sink->named("engine-status");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].payload.dump(),
              R"({"state":"error","message":"L'IA locale s'est arrêtée : elle redémarre."})");
    // Read before waiting for idle: the cause and the relaunch line have to be in the log as soon
    // as the tick returns.
    const auto log = f.home.log_text();
    EXPECT_NE(log.find("IA locale : llama-server arrêté (signal 9), relance"), std::string::npos);
    EXPECT_NE(log.find("cause de l'erreur modele/arret : signal 9"), std::string::npos);
    EXPECT_EQ(f.recorder.count("erreur modele/arret"), 1u);
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    // Ready alone could be a status left from before the kill; a different pid shows that a new
    // process is running.
    EXPECT_NE(f.server_pid(), pid);
    EXPECT_EQ(restarts(), 1u);
}

// Deaths 1 to 3 each spend one restart and bring the engine back to Ready. Death 4 finds three
// restarts already recorded, so the status stays Error, no server runs and the count remains 3.
TEST(Supervision, FourDeathsGiveThreeRestartsThenTheBudgetHolds) {
    fakes::ReadyEngine f;
    for (int death = 1; death <= 4; ++death) {
        SCOPED_TRACE(death);
        const int pid = f.server_pid();
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        wait_dead(pid);
        // Calls the exit check directly instead of going through a tick. It returns true for the
        // fourth death as well: the result says that a death was noticed, not that a restart
        // followed.
        EXPECT_TRUE(llm::check_server_exit(*f.engine));
        // The next turn kills whatever server_pid() returns, so the restart must be over before
        // the loop goes on.
        ASSERT_TRUE(f.wait_idle());
        if (death < 4) EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    }
    EXPECT_EQ(restarts(), 3u);
    auto st = llm::current_engine_status(*f.engine);
    EXPECT_EQ(st.kind, Kind::Error);
    // Zero stands for no running server, which is also why the loop asserts a positive pid before
    // each kill.
    EXPECT_EQ(f.server_pid(), 0);
    EXPECT_NE(f.home.log_text().find("IA locale : 3 relances en 10 min, la suivante attendra"),
              std::string::npos);
    auto s = states(f);
    // One first start plus three restarts gives 4; a fifth "starting" would mean that the budget
    // let another one through.
    EXPECT_EQ(std::count(s.begin(), s.end(), "starting"), 4)
        << "the first start and three restarts";
}

// Order matters here: the server dies while the start is still in its warm-up, a summon notices,
// and the restart has to wait until that start has ended. Otherwise two starts would overlap and
// the budget would be charged too early.
TEST(Supervision, ADeathDuringTheWarmUpRestartsOnceAfterTheStart) {
    // Created without starting, because the engine mode and the held answer must be in place
    // before the first request leaves.
    fakes::ReadyEngine f({.start = false});
    (void)settings::update_settings([](auto& s) { s.engine_mode = settings::EngineMode::Local; });
    // Holds the first chat answer back, so the warm-up is still unfinished when the server is
    // killed.
    f.fake.push_answer({{"hold_until", "jamais"}});
    llm::spawn_engine_start(*f.engine);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (f.chat_bodies().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.chat_bodies().size(), 1u);
    const int pid = f.server_pid();
    {
        // A user's request keeps the warm-up waiting while the server dies and a summon notices.
        auto guard = llm::begin_local_request();
        ::kill(pid, SIGKILL);
        wait_dead(pid);
        // The summon reports the death at once, as the Error status shows, but leaves the restart
        // for later because `starting` is still true.
        llm::ensure_local_engine(*f.engine);
        EXPECT_TRUE(f.engine->starting.load());
        EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Error);
        EXPECT_EQ(restarts(), 0u) << "no budget spent while the start runs";
    }
    // The restart starts a whole server again: generous on a busy machine.
    ASSERT_TRUE(f.wait_idle(std::chrono::seconds(90)));
    // Exactly one: the death seen by the summon and the end of the interrupted start must not each
    // ask for a restart.
    EXPECT_EQ(restarts(), 1u);
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    EXPECT_NE(f.server_pid(), pid);
    // After the failure: the restart's own statuses only, no Ready of the dead server's start.
    auto s = states(f);
    auto error = std::find(s.begin(), s.end(), "error");
    ASSERT_NE(error, s.end());
    // The comparison covers everything from the first error to the end, so a late "ready" from the
    // interrupted start would land between "error" and "starting" and fail the test.
    EXPECT_EQ(std::vector<std::string>(error, s.end()),
              (std::vector<std::string>{"error", "starting", "ready", "ready"}));
}

// SIGSTOP leaves the process alive, so there is no exit to collect and only an unanswered probe
// can reveal the freeze. The two direct calls come first because they must leave the frozen server
// in place for the real one.
TEST(Supervision, AFrozenServerIsProbedTwiceStoppedAndRestarted) {
    fakes::ReadyEngine f;
    const int pid = f.server_pid();
    const auto port = f.port();
    ::kill(pid, SIGSTOP);

    // While a request runs, or once the server was replaced, a failed probe stops nothing.
    {
        auto guard = llm::begin_local_request();
        // spawn_engine_watchdog sets this flag itself, as checked further down. A direct call to
        // engine_watchdog bypasses that, so the test sets it by hand, and the watchdog clears it
        // when it ends.
        llm::watchdog_running.store(true);
        llm::engine_watchdog(*f.engine, port);
    }
    EXPECT_EQ(f.server_pid(), pid);
    llm::watchdog_running.store(true);
    // Passes a port that surely differs from the current one: 1, or 2 if the server happens to use
    // 1. To the watchdog this looks like a server replaced since the check was launched.
    llm::engine_watchdog(*f.engine, static_cast<std::uint16_t>(port == 1 ? 2 : 1));
    EXPECT_EQ(f.server_pid(), pid);
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    EXPECT_FALSE(llm::watchdog_running.load());

    // The calls above are finished, so the first event from here on belongs to the spawned
    // watchdog.
    f.recorder.sink->clear();
    llm::spawn_engine_watchdog(*f.engine, true);
    EXPECT_TRUE(llm::watchdog_running.load());
    // One wait covers the failed probes, the stop of the frozen process and a complete new start,
    // hence the long limit.
    ASSERT_TRUE(f.wait_idle(60s));
    auto events = f.recorder.sink->named("engine-status");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].payload.dump(),
              R"({"state":"error","message":"L'IA locale ne répondait plus : elle redémarre."})");
    EXPECT_NE(f.home.log_text().find("IA locale : llama-server ne répond plus, relance"),
              std::string::npos);
    EXPECT_EQ(f.recorder.count("erreur modele/bloque"), 1u);
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    // The frozen process could never become Ready again by itself, and the new pid confirms that
    // it was replaced rather than resumed.
    EXPECT_NE(f.server_pid(), pid);
    EXPECT_FALSE(llm::watchdog_running.load());
}

// The limit is strict: 95000 ms probes, 90000 does not. An absent duration counts as no sleep.
TEST(Supervision, SleepIsAWallJumpOfMoreThanNinetySeconds) {
    struct Case {
        std::optional<std::int64_t> elapsed;
        bool probe;
    } cases[] = {{95000, true}, {90000, false}, {30000, false}, {std::nullopt, false}};
    fakes::ReadyEngine f;
    for (auto c : cases) {
        SCOPED_TRACE(c.elapsed.value_or(-1));
        // The log only grows, so its earlier length marks where this case's own lines begin.
        // Without the cut, the line written by the 95000 case would be found again in the
        // following ones.
        const auto before = f.home.log_text();
        llm::sleep_watch_tick(*f.engine, c.elapsed);
        const bool logged =
            f.home.log_text()
                .substr(before.size())
                .find("IA locale : sortie de veille, vérification") != std::string::npos;
        EXPECT_EQ(logged, c.probe);
        // Read straight after the tick, while the probe may still be pending: either the flag or
        // the task count is enough to show that one was launched.
        EXPECT_EQ(llm::watchdog_running.load() || llm::engine_tasks_in_flight() > 0, c.probe);
        ASSERT_TRUE(f.wait_idle());
        // The summon's one-minute rule reads this value. It must stay 0 even after the case that
        // probes, so that a wake-up check does not put off the summon's own.
        EXPECT_EQ(llm::last_watchdog_check_ms.load(), 0u)
            << "the sleep watch does not record its check";
    }
}

// Both ages must have reached a minute. A use 30 s ago blocks the probe even with a check 2 min
// old, and a check 30 s ago blocks it even with a use 2 min old.
TEST(Supervision, ASummonProbesOnlyAfterAMinuteWithoutUseOrCheck) {
    fakes::ReadyEngine f;
    struct Case {
        std::uint64_t use_ago, check_ago;
        bool probe;
    } cases[] = {
        {30000, 120000, false}, {120000, 30000, false}, {61000, 61000, true}, {60000, 60000, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.use_ago);
        const auto now = llm::now_ms();
        llm::last_local_use_ms.store(now - c.use_ago);
        llm::last_watchdog_check_ms.store(now - c.check_ago);
        llm::ensure_local_engine(*f.engine);
        // Each case first sets the check time in the past, so a value at or after `now` can only
        // come from the summon recording a new check.
        EXPECT_EQ(llm::last_watchdog_check_ms.load() >= now, c.probe);
        // A probe still running would carry over into the next case, whose times are about to be
        // overwritten.
        ASSERT_TRUE(f.wait_idle());
        EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
    }
}

TEST(Supervision, WaitEngineReadyTexts) {
    {
        fakes::ReadyEngine f({.start = false});
        llm::set_engine_status(*f.engine, llm::EngineStatus::missing(6));
        EXPECT_EQ(llm::wait_engine_ready(*f.engine).error(),
                  "L'IA locale n'est pas installée : télécharge-la depuis les réglages de lumova.");
        // 1 of 3 is shown as 33 %, the fraction dropped.
        llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(1, 3));
        EXPECT_EQ(llm::wait_engine_ready(*f.engine).error(),
                  "L'IA locale se télécharge encore (33 %).");
        EXPECT_FALSE(f.fake.argv()) << "neither starts anything";
    }
    {
        // With nothing installed the launch itself fails, and the system's text for a missing file
        // must reach the caller inside the app's own sentence.
        fakes::ReadyEngine f({.install = false, .start = false});
        auto r = llm::wait_engine_ready(*f.engine);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("No such file or directory (os error 2)"), std::string::npos)
            << r.error();
        // The library's text is never the whole message: it is the local AI that did not start.
        EXPECT_TRUE(r.error().starts_with("L'IA locale n'a pas pu démarrer (")) << r.error();
        EXPECT_TRUE(r.error().ends_with(").")) << r.error();
    }
    {
        fakes::ReadyEngine f({.start = false});
        f.fake.set_process({{"load_ms", 3000}});
        llm::run_config().ready_limit = 300ms;
        EXPECT_EQ(llm::wait_engine_ready(*f.engine).error(),
                  "L'IA locale met trop de temps à démarrer.");
        // The wait gave up but the start goes on behind it; it has to finish before the fixture is
        // destroyed.
        f.wait_idle();
    }
    {
        // An Error left by an earlier start is not this wait's answer, however fast it polls.
        fakes::ReadyEngine f({.start = false});
        f.fake.set_process({{"load_ms", 200}});
        llm::set_engine_status(*f.engine, llm::EngineStatus::error("ancienne erreur"));
        // Polling each millisecond against a 200 ms load gives the wait many chances to read the
        // old Error before the new start is ready.
        llm::run_config().ready_poll = 1ms;
        EXPECT_TRUE(llm::wait_engine_ready(*f.engine));
        f.wait_idle();
    }
    // A total of 0 is counted as 1, so 7 gives 700 %: no division by zero, and no cap at 100.
    EXPECT_EQ(llm::downloading_message(7, 0), "L'IA locale se télécharge encore (700 %).");
}
