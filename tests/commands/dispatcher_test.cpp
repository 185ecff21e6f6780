// Where and in which order calls run, on a small table of the test's own.
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <latch>
#include <thread>

#include "commands/support.hpp"
#include "commands/ui_language.hpp"
#include "i18n/language.hpp"
#include "settings/settings.hpp"

namespace cmd = lumova::commands;
using lumova::test::Answers;
using lumova::test::invoke_of;
using lumova::test::Json;

namespace {

// A gate the test opens; bodies wait on it (bounded, so a fault fails instead of hanging).
struct Gate {
    std::promise<void> p;
    // Built from p, so p must stay declared before it. Being shared, it lets more than one body
    // wait on the same gate.
    std::shared_future<void> f = p.get_future().share();
    // May be called once per gate: a second set_value throws std::future_error.
    void open() { p.set_value(); }
    bool wait() const { return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
};

// The bodies below are plain functions that receive only the call, so they reach the running test
// through these globals. SetUp points hold_gate at a fresh gate before a test sends anything.
Gate* hold_gate = nullptr;
std::atomic<int> hold_runs{0};
std::thread::id test_thread;
std::atomic<bool> fast_ran_inline{false};
std::atomic<int> engine_body_runs{0};
std::latch* overlap = nullptr;

cmd::CommandResult hold(cmd::CommandCall&) {
    ++hold_runs;
    if (!hold_gate->wait()) return std::unexpected("porte fermée");
    return Json("tenu");
}
cmd::CommandResult echo(cmd::CommandCall& c) { return Json(c.args.text("v")); }
cmd::CommandResult fast(cmd::CommandCall&) {
    // True only when the dispatcher ran the body on the thread that sent the call; on a lane's
    // thread the ids differ.
    fast_ran_inline = std::this_thread::get_id() == test_thread;
    return Json("vite");
}
// The exception text plays the part of private user text, which must reach neither the answer nor
// the log.
cmd::CommandResult boom(cmd::CommandCall&) { throw std::runtime_error("texte de l'utilisateur"); }
cmd::CommandResult engine(cmd::CommandCall&) {
    ++engine_body_runs;
    return Json("moteur");
}
cmd::CommandResult together(cmd::CommandCall&) {
    // Each call counts the latch down once, so with a count of two it opens only after both bodies
    // have started. Run one after the other, the first would poll 3000 times 10 ms, about 30 s,
    // and answer "seul".
    overlap->count_down();
    // Both calls must be running at once for this to end.
    for (int i = 0; i < 3000 && !overlap->try_wait(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!overlap->try_wait()) return std::unexpected("seul");
    return Json("ensemble");
}

constexpr cmd::RowFlags sync{};
// The second flag lets the row run on the caller's thread when its lane is idle; the third, set
// for "engine" below, refuses the row while no engine is ready.
constexpr cmd::RowFlags inline_row{cmd::Runs::Sync, true, false};
constexpr cmd::RowFlags async{cmd::Runs::Async, false, false};

constexpr cmd::Callers both = cmd::Callers::Both;

const std::array<cmd::Row, 8> rows{
    cmd::row("hold", both, {}, sync, hold),
    cmd::row("echo", both, {{"v", cmd::ArgKind::Text}}, sync, echo),
    cmd::row("fast", both, {}, inline_row, fast),
    cmd::row("boom", both, {}, sync, boom),
    cmd::row("boom_async", both, {}, async, boom),
    cmd::row("engine", both, {}, {cmd::Runs::Sync, false, true}, engine),
    cmd::row("together", both, {}, async, together),
    cmd::row("bar_echo", cmd::Callers::Popup, {{"v", cmd::ArgKind::Text}}, sync, echo),
};

// A dispatcher on the small table, with hooks that record log lines and can hold deliveries back.
// m guards logged, held and deliveries, because the hooks may run on other threads than the
// test's.
struct Core {
    std::vector<std::string> logged;
    std::mutex m;
    // Deliveries the test releases by hand when `held` is set.
    bool held = false;
    std::deque<std::function<void()>> deliveries;
    // Declared after the members its hooks use, so it is destroyed first, while they still exist.
    cmd::Dispatcher d{rows, [this] {
                          cmd::DispatchHooks h;
                          // No engine is ever ready here, so the "engine" row is always refused.
                          h.engine_ready = [](const lumova::shell::App&) { return false; };
                          h.log = [this](std::string_view l) {
                              std::lock_guard lock(m);
                              logged.emplace_back(l);
                          };
                          h.after_delivery = [this](std::function<void()> fn) {
                              std::unique_lock lock(m);
                              if (held) {
                                  deliveries.push_back(std::move(fn));
                                  return;
                              }
                              // Released before fn runs, so that a log line written during the
                              // delivery can take m without deadlocking.
                              lock.unlock();
                              fn();
                          };
                          return h;
                      }()};
    // Returns what dispatch returns: false means the call was left unanswered, as for an unknown
    // name on an idle lane.
    bool send(Answers& a, int id, std::string name, Json args = Json::object(),
              std::string label = "main") {
        auto inv = invoke_of(std::move(name), std::move(args), std::move(label));
        return d.dispatch(inv, a.responder(id));
    }
};

// A successful result must hold a JSON string, otherwise get throws.
std::string text_of(const cmd::CommandResult& r) { return r ? r->get<std::string>() : r.error(); }

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        test_thread = std::this_thread::get_id();
        gate = std::make_unique<Gate>();
        hold_gate = gate.get();
        hold_runs = 0;
    }
    void TearDown() override {
        // Without this a body still held would sit out its 30 s wait; the flag keeps the gate from
        // being opened twice.
        if (!opened) gate->open();
        // Let every lane finish before the gate goes.
        Answers a;
        // One echo per window queues behind that window's earlier lane calls, so its answer shows
        // they are finished.
        core.send(a, 0, "echo", {{"v", "fin"}});
        core.send(a, 1, "echo", {{"v", "fin"}}, "popup");
        a.wait_for(2);
        // An answer goes before its delivery hook, which still uses the core: wait for both.
        const auto busy = [&](const char* label) {
            // The two parts are separate: a lane can have nothing left to run and still have a
            // reply whose delivery hook has not finished.
            const auto state = core.d.lane_state(label);
            return state.queued_or_running || state.undelivered > 0;
        };
        for (int i = 0; i < 10'000 && (busy("main") || busy("popup")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void open() {
        opened = true;
        gate->open();
    }
    std::unique_ptr<Gate> gate;
    bool opened = false;
    Core core;
};

}  // namespace

TEST_F(Dispatch, AWindowsCallsAnswerInCallOrder) {
    Answers a;
    // The held body keeps the main lane busy, so calls 2 to 5 must queue, even those that need no
    // body to be answered. Dispatch therefore returns true for the unknown name too, which it
    // would leave to its caller on an idle lane.
    EXPECT_TRUE(core.send(a, 1, "hold"));
    EXPECT_TRUE(core.send(a, 2, "echo", Json::object()));  // bad call
    EXPECT_TRUE(core.send(a, 3, "absent"));                // unknown, answered by the lane
    EXPECT_TRUE(core.send(a, 4, "fast"));                  // inline row behind a held body
    EXPECT_TRUE(core.send(a, 5, "echo", {{"v", "a"}}));
    EXPECT_EQ(a.size(), 0u);
    open();
    ASSERT_TRUE(a.wait_for(5));
    auto got = a.got();
    ASSERT_EQ(got.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i].first, i + 1);
    EXPECT_EQ(text_of(got[0].second), "tenu");
    EXPECT_EQ(text_of(got[1].second), "Commande echo : argument « v » manquant.");
    EXPECT_EQ(text_of(got[2].second), "Commande introuvable : absent");
    EXPECT_EQ(text_of(got[3].second), "vite");
    // The lane had work ahead of it, so the row ran on the lane's thread despite its inline flag.
    EXPECT_FALSE(fast_ran_inline);
    EXPECT_EQ(text_of(got[4].second), "a");
}

TEST_F(Dispatch, ARefusedCallKeepsItsPlaceInTheWindowsOrder) {
    Answers a;
    EXPECT_TRUE(core.send(a, 1, "hold"));
    // The row admits only the popup, and this call comes from "main".
    EXPECT_TRUE(core.send(a, 2, "bar_echo", {{"v", "texte de l'utilisateur"}}));
    EXPECT_TRUE(core.send(a, 3, "bar_echo", Json::array()));  // refused before decoding
    EXPECT_EQ(a.size(), 0u);
    open();
    ASSERT_TRUE(a.wait_for(3));
    // Sent only once the first three answers are in: the popup has its own lane, so its answer
    // could otherwise overtake them.
    EXPECT_TRUE(core.send(a, 4, "bar_echo", {{"v", "b"}}, "popup"));
    ASSERT_TRUE(a.wait_for(4));
    auto got = a.got();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].first, i + 1);
    EXPECT_EQ(text_of(got[0].second), "tenu");
    EXPECT_EQ(text_of(got[1].second), "Appel refusé : cette page n'est pas autorisée.");
    EXPECT_EQ(text_of(got[2].second), "Appel refusé : cette page n'est pas autorisée.");
    EXPECT_EQ(text_of(got[3].second), "b");
    std::lock_guard lock(core.m);
    // Calls 2 and 3 are refused for the same command and window, yet the log holds a single line,
    // which leaves out the argument's text.
    EXPECT_EQ(core.logged,
              (std::vector<std::string>{"Appel refusé (commande bar_echo non accordée) depuis la "
                                        "fenêtre « main »."}));
}

TEST_F(Dispatch, AHeldBodyInOneWindowDoesNotDelayTheOther) {
    Answers a;
    core.send(a, 1, "hold", Json::object(), "main");
    core.send(a, 2, "echo", {{"v", "b"}}, "popup");
    // Only the popup's answer can arrive here, as call 1 waits for the gate.
    ASSERT_TRUE(a.wait_for(1));
    EXPECT_EQ(a.got().front().first, 2);
    open();
    ASSERT_TRUE(a.wait_for(2));
}

TEST_F(Dispatch, AnInlineRowOnAnIdleLaneAnswersBeforeDispatchReturns) {
    Answers a;
    fast_ran_inline = false;
    ASSERT_TRUE(core.send(a, 1, "fast"));
    // Checked without waiting, because the answer must be there when dispatch returns.
    EXPECT_EQ(a.size(), 1u);
    EXPECT_TRUE(fast_ran_inline);
    // Unknown names and bad calls on an idle lane: at once too (unknown ones left to the shell).
    EXPECT_FALSE(core.send(a, 2, "absent"));
    EXPECT_TRUE(core.send(a, 3, "echo", Json::array()));
    // Calls 1 and 3 make two; the unknown name produced no answer here.
    EXPECT_EQ(a.size(), 2u);
}

TEST_F(Dispatch, AnUndeliveredReplyKeepsTheLaneBusy) {
    {
        std::lock_guard lock(core.m);
        core.held = true;
    }
    // An answer can arrive just before the lane marks itself finished, so this polls for about 3 s
    // at least. It ignores undelivered replies, which stay pending until the test releases them.
    auto settle = [&] {
        for (int i = 0; i < 3000 && core.d.lane_state("main").queued_or_running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return core.d.lane_state("main");
    };
    Answers a;
    core.send(a, 1, "echo", {{"v", "x"}});
    ASSERT_TRUE(a.wait_for(1));
    // Answered but not delivered: nothing runs, yet the inline row must queue behind it.
    auto state = settle();
    ASSERT_FALSE(state.queued_or_running);
    EXPECT_EQ(state.undelivered, 1);
    // Preset to the opposite of the expected value, so the check below also proves that the body
    // ran.
    fast_ran_inline = true;
    core.send(a, 2, "fast");
    ASSERT_TRUE(a.wait_for(2));
    EXPECT_FALSE(fast_ran_inline);
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(core.m);
        // Lifting the hold and taking the queue under one lock leaves no gap: a delivery is either
        // already in the queue or runs directly from now on.
        core.held = false;
        pending.swap(core.deliveries);
    }
    settle();
    {
        std::lock_guard lock(core.m);
        for (auto& fn : core.deliveries) pending.push_back(std::move(fn));
        core.deliveries.clear();
    }
    // Run without m held. Once these have run, the undelivered count is back to 0 and the lane is
    // idle again.
    for (auto& fn : pending) fn();
    state = settle();
    EXPECT_EQ(state.undelivered, 0);
    // With nothing queued and nothing undelivered, the same row runs inline again and has answered
    // by the next line.
    core.send(a, 3, "fast");
    EXPECT_EQ(a.size(), 3u);
    EXPECT_TRUE(fast_ran_inline);
}

TEST_F(Dispatch, AsyncCallsOverlap) {
    std::latch both(2);
    // The latch is local to the test, so both bodies must be done with it before the test returns;
    // waiting for the two answers ensures that.
    overlap = &both;
    Answers a;
    core.send(a, 1, "together");
    core.send(a, 2, "together");
    ASSERT_TRUE(a.wait_for(2));
    for (auto& [id, r] : a.got()) EXPECT_EQ(text_of(r), "ensemble") << id;
}

TEST_F(Dispatch, OneAnswerEachAlsoWhenABodyThrows) {
    Answers a;
    core.send(a, 1, "boom");
    core.send(a, 2, "boom_async");
    core.send(a, 3, "echo", {{"v", "après"}});
    ASSERT_TRUE(a.wait_for(3));
    // Nothing more comes once the lane has moved on.
    Answers b;
    core.send(b, 4, "echo", {{"v", "encore"}});
    ASSERT_TRUE(b.wait_for(1));
    auto got = a.got();
    ASSERT_EQ(got.size(), 3u);
    // Matched by id, not by position, because the async row's answer has no fixed place among the
    // lane's.
    for (auto& [id, r] : got) {
        if (id == 1) EXPECT_EQ(text_of(r), "Erreur interne dans la commande boom.");
        if (id == 2) EXPECT_EQ(text_of(r), "Erreur interne dans la commande boom_async.");
    }
    std::lock_guard lock(core.m);
    ASSERT_EQ(core.logged.size(), 2u);
    // One line for each throwing row: it names the command but holds nothing of the exception's
    // text.
    for (const auto& l : core.logged) {
        EXPECT_NE(l.find("boom"), std::string::npos);
        EXPECT_EQ(l.find("utilisateur"), std::string::npos);
    }
}

TEST_F(Dispatch, ABoundRowThatNeedsTheEngineDoesNotRunWithoutOne) {
    Answers a;
    engine_body_runs = 0;
    core.send(a, 1, "engine");
    ASSERT_TRUE(a.wait_for(1));
    EXPECT_EQ(text_of(a.got()[0].second), "Erreur interne : moteur non enregistré.");
    // The refusal comes before the body, not from it.
    EXPECT_EQ(engine_body_runs, 0);
}

// `app_language` of one window loads the old setting and pauses; `set_language` of the other
// saves meanwhile. The language in force at the end is the new one.
TEST(UiLanguageAcrossWindows, ALateAppLanguageCannotRestoreTheOldLanguage) {
    lumova::test::TempHome home;
    ::setenv("LANGUAGE", "de", 1);
    ASSERT_TRUE(lumova::settings::update_settings([](auto& s) { s.language = "it"; }));
    std::promise<void> paused, go;
    auto go_future = go.get_future().share();
    // Only the first pass through the seam pauses. A later one returns at once; otherwise it would
    // set the paused promise a second time, which throws.
    std::atomic<bool> first{true};
    cmd::set_ui_language_seam([&] {
        if (!first.exchange(false)) return;
        paused.set_value();
        go_future.wait_for(std::chrono::seconds(30));
    });
    // The real command table this time, since the test is about the actual language rows and not
    // the small table above.
    auto& d = lumova::test::table_dispatcher();
    Answers a;
    auto late = invoke_of("app_language", Json::object(), "popup");
    // Through the lane: the inline row would pause the test's own thread.
    std::thread caller([&] { d.dispatch(late, a.responder(1)); });
    // Once this is signalled, the popup's call is stopped inside the seam, so the change sent next
    // is sure to overlap it.
    ASSERT_EQ(paused.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto change = invoke_of("set_language", {{"language", "en"}}, "main");
    d.dispatch(change, a.responder(2));
    // Waits until the new language is on disk, for about 30 s at most, before the paused call may
    // go on.
    for (int i = 0; i < 3000 && lumova::settings::load_settings().language != "en"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    go.set_value();
    ASSERT_TRUE(a.wait_for(2));
    caller.join();
    // The seam's lambda refers to locals of this test, so it is removed before they go out of
    // scope, and after both calls have answered.
    cmd::set_ui_language_seam(nullptr);
    EXPECT_EQ(lumova::i18n::ui_language(), "en");
    for (auto& [id, r] : a.got()) {
        ASSERT_TRUE(r.has_value()) << id;
        // The late call still answers with "it", the value it loaded before the change, while the
        // language in force stays "en".
        if (id == 1) EXPECT_EQ((*r)["language"], "it");
    }
    ::unsetenv("LANGUAGE");
}
