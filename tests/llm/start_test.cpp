// One start of the engine against the stand-ins: download, launch, publication, first
// measurement, warm-up, the recorded sample and the hand-over to the background rounds.
#include "llm/engine/start.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "fakes/hub/fake_hub.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/background_measure.hpp"
#include "llm/engine/supervision.hpp"
#include "settings/settings.hpp"
#include "util/process.hpp"

namespace llm = lumova::llm;
namespace fakes = lumova::fakes;
namespace settings = lumova::settings;
using namespace std::chrono_literals;

namespace {

// Keeps the order in which the statuses went out. An event without a state becomes an empty
// string, so it still shows up in a comparison.
std::vector<std::string> status_states(const fakes::RecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.named("engine-status")) out.push_back(e.payload.value("state", ""));
    return out;
}

// Gives an empty string when the conversation does not open with a system message, as in the
// measurement request. The body must hold at least one message.
std::string system_of(const nlohmann::json& body) {
    return body["messages"][0].value("role", "") == "system"
               ? body["messages"][0].value("content", "")
               : "";
}

// Keeps the other options and only stops the fixture from starting the engine itself, which leaves
// time to queue answers or change settings first.
fakes::ReadyEngineOptions not_started(fakes::ReadyEngineOptions o = {}) {
    o.start = false;
    return o;
}

}  // namespace

TEST(EngineStart, FromMissingToWarmedUp) {
    // Without a main model on disk, the start has to go through the download.
    fakes::ReadyEngine f(not_started({.main_model = false}));
    fakes::FakeHub hub;
    const std::string main_bytes(300000, 'm'), module_bytes(200000, 'a');
    hub.set_file("/org/main.gguf", main_bytes);
    hub.set_file("/org/module.gguf", module_bytes);
    // Only the addresses and sizes are replaced; the rest of the active description stays. Each
    // size must equal the bytes the hub serves, and the change must be in place before the start
    // reads it.
    auto files = llm::active_model_files();
    files.main.url = hub.base() + "/org/main.gguf";
    files.main.size = main_bytes.size();
    files.module.url = hub.base() + "/org/module.gguf";
    files.module.size = module_bytes.size();
    llm::set_active_model_files(files);

    // The value 99 stands for a toast that was not shown: if the hook does not run, the check for
    // 0 below fails.
    std::size_t requests_at_toast = 99;
    f.engine->host.show_toast = [&] { requests_at_toast = f.chat_bodies().size(); };
    // Answers are used in the order they are queued. The first goes to the measurement and gives
    // the write speed, the second to the first warm-up prompt and gives the read speed.
    f.fake.push_answer({{"timings", {{"predicted_n", 48}, {"predicted_per_second", 21.5}}}});
    f.fake.push_answer({{"timings", {{"prompt_n", 250}, {"prompt_per_second", 310.0}}}});
    ASSERT_TRUE(f.start_and_wait());

    const auto states = status_states(*f.recorder.sink);
    // At least four states are needed before taking the last three. The number of download updates
    // is not fixed, so only the first state and the tail are compared.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), "downloading");
    const std::vector<std::string> tail(states.end() - 3, states.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"starting", "ready", "ready"}));
    auto ready_toasts = f.recorder.sink->named("lumova-local-ready");
    ASSERT_EQ(ready_toasts.size(), 1u);
    EXPECT_EQ(ready_toasts[0].label, std::optional<std::string>("popup"));
    EXPECT_EQ(requests_at_toast, 0u) << "the toast comes before any request";
    EXPECT_EQ(f.recorder.count("event modele_local {\"issue\":\"telecharge\",\"duree\":\"<1min\"}"),
              1u);

    const auto bodies = f.chat_bodies();
    const auto prompts = llm::build_warm_prompts();
    ASSERT_EQ(prompts.size(), 12u);
    // One measurement plus twelve warm-up prompts makes thirteen requests.
    ASSERT_EQ(bodies.size(), 13u);
    // The text is pasted between quotes by hand, so it must contain nothing that JSON needs
    // escaped, or the parse throws.
    EXPECT_EQ(bodies[0]["messages"],
              nlohmann::json::parse(R"([{"role":"user","content":")" +
                                    std::string(llm::measurement_content) + "\"}]"));
    EXPECT_EQ(bodies[0]["max_tokens"], 48);
    EXPECT_EQ(bodies[0]["stream"], false);
    // The measurement takes the first place, so prompt i is found in request i + 1. One output
    // token is enough for a warm-up, as it is the reading of the prompt that counts. Each system
    // text must then be listed by its hash.
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bodies[i + 1]["max_tokens"], 1);
        EXPECT_EQ(system_of(bodies[i + 1]), prompts[i][0].content);
        EXPECT_TRUE(
            llm::lock_warm_prompts()->contains(llm::warm_prompt_hash(prompts[i][0].content)));
    }
    EXPECT_NE(bodies.back()["messages"].back().value("content", "").find("Bonjour."),
              std::string::npos);
    // Twelve entries for twelve prompts also means that no two system texts share a hash.
    EXPECT_EQ(llm::lock_warm_prompts()->size(), 12u);

    const auto s = settings::load_settings();
    ASSERT_TRUE(s.local_speed);
    // The load time, the write speed and the read speed come from three different steps of the
    // start, yet they must end up in one sample and not in three.
    ASSERT_EQ(s.local_speed->samples.size(), 1u);
    const auto& sample = s.local_speed->samples[0];
    EXPECT_EQ(sample.write, 21.5);
    EXPECT_EQ(sample.read, 310.0);
    ASSERT_TRUE(sample.load);
    EXPECT_GT(*sample.load, 0.0);
    // The background rounds are handed over to exactly once.
    EXPECT_EQ(f.background_measures.load(), 1);
    EXPECT_EQ(llm::current_phase(), llm::EnginePhase::Ready);
    EXPECT_TRUE(f.engine->audio_module_loaded.load()) << "both files were fetched";
}

TEST(EngineStart, CasesThatDoLittleOrFail) {
    struct Case {
        const char* name;
        fakes::ReadyEngineOptions options;
        std::function<void(fakes::ReadyEngine&)> before;
        std::function<void(fakes::ReadyEngine&)> check;
    };
    // Each case prepares the fixture, has the loop spawn one start, and checks once everything is
    // idle. An empty preparation is skipped.
    const std::vector<Case> cases = {
        {"removed", not_started(),
         [](auto&) { (void)settings::update_settings([](auto& s) { s.local_removed = true; }); },
         [](auto& f) {
             // A removed engine stays silent: no status goes out, and the missing argument list
             // shows that the server was not launched.
             EXPECT_TRUE(status_states(*f.recorder.sink).empty());
             EXPECT_FALSE(f.fake.argv());
         }},
        {"already ready", not_started(),
         [](auto& f) { llm::set_engine_status(*f.engine, llm::EngineStatus::ready()); },
         [](auto& f) {
             // The one status is the one set by the preparation, so the start itself added
             // nothing.
             EXPECT_EQ(status_states(*f.recorder.sink), std::vector<std::string>{"ready"});
             EXPECT_FALSE(f.fake.argv());
         }},
        {"two spawns", not_started(), [](auto& f) { llm::spawn_engine_start(*f.engine); },
         [](auto& f) {
             // The first spawn happens in the preparation and the second in the loop. One
             // "starting" and a single set of thirteen requests show that they led to only one
             // start.
             auto st = status_states(*f.recorder.sink);
             EXPECT_EQ(std::count(st.begin(), st.end(), "starting"), 1);
             EXPECT_EQ(f.chat_bodies().size(), 13u);
         }},
        {"module absent",
         not_started(),
         {},
         [](auto& f) {
             // Reading the arguments relies on a launch having taken place, which this case
             // expects even without the audio module.
             auto argv = f.fake.argv()->dump();
             EXPECT_EQ(argv.find("--mmproj"), std::string::npos);
             EXPECT_FALSE(f.engine->audio_module_loaded.load());
         }},
        {"module present",
         not_started({.module = true}),
         {},
         [](auto& f) {
             EXPECT_NE(f.fake.argv()->dump().find("--mmproj"), std::string::npos);
             EXPECT_TRUE(f.engine->audio_module_loaded.load());
         }},
        {"local mode", not_started(),
         [](auto&) {
             (void)settings::update_settings(
                 [](auto& s) { s.engine_mode = settings::EngineMode::Local; });
         },
         [](auto& f) {
             // Local mode leaves out the measurement, so there are twelve requests instead of
             // thirteen and the first is already a warm-up with one output token.
             auto bodies = f.chat_bodies();
             ASSERT_EQ(bodies.size(), 12u);
             EXPECT_EQ(bodies[0]["max_tokens"], 1);
             // The sample carries only the load time: no speed record can be kept from it.
             EXPECT_FALSE(settings::load_settings().local_speed);
             EXPECT_EQ(f.background_measures.load(), 1);
         }},
        {"12 predicted and 150 read tokens", not_started(),
         [](auto& f) {
             // Twelve predicted tokens are too few for a write speed, just as in the benchmark's
             // table.
             f.fake.push_answer(
                 {{"timings", {{"predicted_n", 12}, {"predicted_per_second", 30.0}}}});
             f.fake.push_answer({{"timings", {{"prompt_n", 150}, {"prompt_per_second", 300.0}}}});
         },
         [](auto& f) {
             auto s = settings::load_settings();
             // No write figure: no speed record can be kept, so the sample itself is dropped.
             EXPECT_FALSE(s.local_speed);
             EXPECT_EQ(f.chat_bodies().size(), 13u);
         }},
        {"missing executable",
         not_started({.install = false}),
         {},
         [](auto& f) {
             // The system's error text must reach the status shown to the user. The log then
             // repeats that whole message as the cause, while the recorder gets a short error
             // entry once.
             auto st = llm::current_engine_status(*f.engine);
             ASSERT_EQ(st.kind, llm::EngineStatus::Kind::Error);
             EXPECT_NE(st.message.find("No such file or directory (os error 2)"), std::string::npos)
                 << st.message;
             EXPECT_NE(f.home.log_text().find("cause de l'erreur modele/demarrage : " + st.message),
                       std::string::npos);
             EXPECT_EQ(f.recorder.count("erreur modele/demarrage"), 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the queued answers, statuses and settings of one from
        // reaching the next.
        fakes::ReadyEngine f(c.options);
        if (c.before) c.before(f);
        llm::spawn_engine_start(*f.engine);
        ASSERT_TRUE(f.wait_idle());
        c.check(f);
    }
}

TEST(EngineStart, AnOldServerInTheSlotIsStopped) {
    fakes::ReadyEngine f(not_started());
    lumova::util::Command cmd;
    // Any long-running program will do as the old server, since the start only has to stop it.
    cmd.argv = {"/bin/sleep", "60"};
    auto child = lumova::util::spawn_process(cmd);
    ASSERT_TRUE(child);
    // The process number is noted now because the child is moved into the engine's slot below.
    const int old_pid = child->pid();
    {
        // The lock covers only the filling of the slot and is released before the start, which has
        // to deal with the same slot.
        std::lock_guard lock(f.engine->process_mutex);
        f.engine->process = llm::ServerProcess{std::move(*child), 1, "ancienne"};
    }
    ASSERT_TRUE(f.start_and_wait());
    EXPECT_NE(f.server_pid(), old_pid);
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not reaped would still be found, so a failing call proves both.
    EXPECT_NE(::kill(old_pid, 0), 0) << "the old child was stopped and reaped";
}

TEST(EngineStart, AForegroundRequestDropsTheWarmUpRequestWhichIsRetried) {
    fakes::ReadyEngine f(not_started());
    (void)settings::update_settings([](auto& s) { s.engine_mode = settings::EngineMode::Local; });
    // In Local mode there is no measurement, so this held answer meets the first warm-up prompt.
    // It is not released anywhere in the test: only the foreground request can end the wait.
    f.fake.push_answer({{"hold_until", "jamais"}});
    llm::spawn_engine_start(*f.engine);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (f.chat_bodies().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(f.chat_bodies().size(), 1u);
    {
        // The foreground request lasts as long as this guard. The pause gives a retry that came
        // too early time to show up as a second request.
        auto guard = llm::begin_local_request();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(f.chat_bodies().size(), 1u) << "nothing new while the user's request runs";
    }
    ASSERT_TRUE(f.wait_idle());
    auto bodies = f.chat_bodies();
    // Twelve prompts, one of them sent twice.
    ASSERT_EQ(bodies.size(), 13u);
    EXPECT_EQ(bodies[0], bodies[1]) << "the dropped prompt is sent again";
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, llm::EngineStatus::Kind::Ready);
}

namespace {

// Checks the condition before the clock, so it is tried at least once and a condition that already
// holds returns without sleeping.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The check for a positive number matters: kill with pid 0 addresses the caller's own process
// group and would succeed. A child not yet reaped still counts as alive.
bool process_alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The list is shared with the supervision code, so it is read under its mutex.
std::size_t restarts_spent() {
    auto& r = llm::restart_instants();
    std::lock_guard lock(r.mutex);
    return r.instants.size();
}

}  // namespace

// The engine goes while one of its tasks waits (a held request, a slow load, a hung server, the
// timers between ticks and rounds): each task ends without another request, status or restart,
// and the server nobody can reach any more is stopped.
TEST(EngineLifetime, ATaskThatOutlivesItsEngineStopsWithoutTouchingIt) {
    struct Case {
        const char* name;
        fakes::ReadyEngineOptions options;
        // Starts the task and returns once it waits; false: the case could not be set up.
        std::function<bool(fakes::ReadyEngine&)> arrange;
        // Where the fixture starts the engine first, this includes the thirteen requests of that
        // start; the speed round adds a fourteenth.
        std::size_t chat_requests;  // the stand-in's chat requests at the end
        bool sleep_watch = false;   // the case's task is the sleep watch's chain
    };
    const std::vector<Case> cases = {
        {"start, in its first measurement", not_started(),
         [](auto& f) {
             f.fake.push_answer({{"hold_until", "mesure"}});
             llm::spawn_engine_start(*f.engine);
             return eventually([&] { return f.chat_bodies().size() == 1; });
         },
         1},
        {"start, while the server loads", not_started(),
         [](auto& f) {
             // The slow load keeps the server from being ready, so the engine goes away when there
             // is a process but no request yet.
             f.fake.set_process({{"load_ms", 1500}});
             llm::spawn_engine_start(*f.engine);
             return eventually([&] { return f.fake.pid().has_value(); });
         },
         0},
        {"watchdog, on a hung server",
         {},
         [](auto& f) {
             ::kill(f.server_pid(), SIGSTOP);
             // The server was just frozen with SIGSTOP: it still exists and keeps its port, but no
             // longer answers.
             llm::last_local_use_ms.store(0);
             llm::spawn_engine_watchdog(*f.engine, true);
             return llm::watchdog_running.load();
         },
         13},
        {"sleep watch, between ticks",
         {},
         [](auto& f) {
             // A 20 ms period lets several ticks pass during the 100 ms sleep below, so the engine
             // is destroyed in the middle of a running chain.
             llm::run_config().sleep_watch_period = 20ms;
             // Clearing the flag first makes the check at the end of this step meaningful: it can
             // only read true if a chain started after this point.
             llm::sleep_watch_started.store(false);
             llm::spawn_sleep_watch_once(*f.engine);
             std::this_thread::sleep_for(100ms);  // a few ticks ran
             return llm::sleep_watch_started.load();
         },
         13,
         true},
        {"speed rounds, in a round",
         {},
         [](auto& f) {
             // The held answer keeps the round open until after the engine is gone.
             f.fake.push_answer(
                 {{"hold_until", "tour"}, {"repeat", {{"text", "x"}, {"count", 48}}}});
             llm::background_measure_running.store(true);
             llm::BackgroundMeasureOptions o;
             o.delay = [](std::uint64_t) { return 20ms; };
             o.cpu_idle = [] { return true; };
             llm::measure_speed_in_background(*f.engine, std::move(o));
             return eventually([&] { return f.chat_bodies().size() == 14; });
         },
         14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::ReadyEngine f(c.options);
        ASSERT_TRUE(c.arrange(f));
        // The process number and the event count are taken before the engine is destroyed, to
        // serve as the reference for the checks below.
        const int pid = f.fake.pid().value_or(0);
        const std::size_t events_before = f.recorder.sink->events().size();
        // This is the moment under test: the engine is destroyed while its task still waits.
        f.engine.reset();
        // Held answers are let go only now, so that they arrive at a task whose engine no longer
        // exists. Both labels are released in each case, whichever one it used.
        f.fake.release("mesure");
        f.fake.release("tour");
        // The tasks end in their own time, so the counter and the flags are polled. The sleep
        // watch's flag is awaited only in the case that starts that chain itself.
        ASSERT_TRUE(eventually([&] {
            return llm::engine_tasks_in_flight() == 0 && !llm::watchdog_running.load() &&
                   !llm::background_measure_running.load() &&
                   (!c.sleep_watch || !llm::sleep_watch_started.load());
        })) << "the tasks end";
        EXPECT_EQ(f.chat_bodies().size(), c.chat_requests);
        EXPECT_EQ(f.recorder.sink->events().size(), events_before) << "no status after the end";
        // Losing the server along with its engine must not be taken for a crash, which would use
        // up a restart.
        EXPECT_EQ(restarts_spent(), 0u);
        // A fixture that completed its start has handed over once; a start cut short must not hand
        // over at all.
        EXPECT_EQ(f.background_measures.load(), c.options.start ? 1 : 0);
        // The end of a process takes a moment, hence the polling. The frozen server is the hard
        // case: a stopped process does not act on SIGTERM until it is continued, whereas SIGKILL
        // ends it at once.
        EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << "the server is stopped";
    }
}
