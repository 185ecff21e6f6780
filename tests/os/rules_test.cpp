// The press and release rules of the two shortcuts, driven by hand: timers fire when the test
// says so and the clock is fixed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "os/portal/shortcuts.hpp"

using namespace lumova;
using namespace lumova::os::portal;

namespace {

// Collects what the rules do to the outside. The summon hook may run on another thread than the
// test, so the hooks write under the mutex, and a test takes it as well when it reads while such a
// thread may still be running.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::vector<std::tuple<std::string, std::string, shell::Json>> events;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::chrono::milliseconds> sleeps;
    int summons = 0;
    std::vector<bool> released_at_summon;

    void add(std::string c) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(c));
        cv.notify_all();
    }
    // Returns false if fewer than n summons have come within 5 seconds. It also returns for more
    // than n, so a test that wants exactly one has to compare the count itself.
    bool wait_summons(int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return summons >= n; });
    }
};

// The hooks and timing functions keep a pointer to this object, so it must stay in place while the
// rules exist. The rules are declared last and so are destroyed first, while the recorder is still
// there.
struct Rig {
    Recorder rec;
    Clock::time_point now{std::chrono::seconds(1000)};
    std::unique_ptr<ShortcutRules> rules;
    Rig() {
        ShortcutHooks hooks;
        hooks.run_summon = [this](shell::App&) {
            std::lock_guard lock(rec.mutex);
            // The flag is read before the count goes up and under the same lock, so a test woken
            // by the count also finds the flag's value.
            rec.released_at_summon.push_back(keys_released().load());
            ++rec.summons;
            rec.cv.notify_all();
        };
        hooks.raise_popup_if_visible = [this](shell::App&) { rec.add("raise"); };
        hooks.dictation_press = [this](shell::App&, Clock::time_point t) {
            // The time is written as its distance from the fixed clock, so "press@0" proves that
            // the rules passed on the value of timing.now.
            rec.add("press@" + std::to_string((t - now).count()));
        };
        hooks.dictation_release = [this](shell::App&, Clock::time_point t) {
            rec.add("release@" + std::to_string((t - now).count()));
        };
        hooks.emit = [this](shell::App&, const std::string& label, const std::string& event,
                            const shell::Json& payload) {
            std::lock_guard lock(rec.mutex);
            rec.events.emplace_back(label, event, payload);
        };
        ShortcutTiming timing;
        timing.now = [this] { return now; };
        // Only the wish to sleep is recorded, without any waiting, so the tests can check the
        // length of a pause without spending it.
        timing.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(rec.mutex);
            rec.sleeps.push_back(d);
        };
        timing.after = [this](std::chrono::milliseconds d, std::function<void()> fn) {
            std::lock_guard lock(rec.mutex);
            rec.timers.emplace_back(d, std::move(fn));
        };
        timing.tap = [this](shell::App&) { rec.add("tap"); };
        rules = std::make_unique<ShortcutRules>(shell::App(nullptr), hooks, timing);
    }
    void fire_timers() {
        // The timers are moved out under the lock and run without it: a callback may reach a hook
        // that takes the same mutex, which is not recursive. A timer added meanwhile waits for the
        // next call.
        decltype(rec.timers) timers;
        {
            std::lock_guard lock(rec.mutex);
            timers.swap(rec.timers);
        }
        for (auto& [d, fn] : timers) fn();
    }
};

}  // namespace

TEST(CorrectRules, ReleasedWithinHoldSummonsAfterTheWaitWithKeysReleased) {
    Rig rig;
    rig.rules->activated("correct", 10);
    ASSERT_EQ(rig.rec.timers.size(), 1u);
    EXPECT_EQ(rig.rec.timers[0].first, std::chrono::milliseconds(800));
    rig.rules->deactivated("correct");
    EXPECT_EQ(rig.rec.sleeps, (std::vector{std::chrono::milliseconds(120)}));
    ASSERT_TRUE(rig.rec.wait_summons(1));
    rig.fire_timers();  // the timer finds nothing pending
    // A second summon would come from another thread, so it is given a moment to show up before
    // the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(rig.rec.mutex);
    EXPECT_EQ(rig.rec.summons, 1);
    EXPECT_EQ(rig.rec.released_at_summon, std::vector<bool>{true});
}

TEST(CorrectRules, HeldSummonsAtTheTimerWithKeysDownAndTheReleaseStartsNothing) {
    Rig rig;
    rig.rules->activated("correct", 10);
    // The hold time runs out before the release, so the summon must come from here, with the keys
    // still reported as down.
    rig.fire_timers();
    ASSERT_TRUE(rig.rec.wait_summons(1));
    rig.rules->deactivated("correct");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(rig.rec.mutex);
    EXPECT_EQ(rig.rec.summons, 1);
    // The wait of the short press is not recorded either, so the late release did not take that
    // path.
    EXPECT_TRUE(rig.rec.sleeps.empty());
    EXPECT_EQ(rig.rec.released_at_summon, std::vector<bool>{false});
}

TEST(CorrectRules, EventsGoToMainWithTapAndTimestampLow32Bits) {
    Rig rig;
    // The sum has 33 bits; cut to its low 32 bits, it leaves 77.
    rig.rules->activated("correct", (std::uint64_t{1} << 32) + 77);
    EXPECT_EQ(last_activation_time(), std::optional<std::uint32_t>(77));
    rig.rules->deactivated("correct");
    ASSERT_EQ(rig.rec.events.size(), 2u);
    for (auto& [label, event, payload] : rig.rec.events) {
        EXPECT_EQ(label, "main");
        EXPECT_EQ(event, "lumova-shortcut-key");
        // The window is told "write" for the shortcut whose id is "correct".
        EXPECT_EQ(payload["shortcut"], "write");
    }
    EXPECT_EQ(std::get<2>(rig.rec.events[0])["pressed"], true);
    EXPECT_EQ(std::get<2>(rig.rec.events[1])["pressed"], false);
    // Two events but a single tap: it belongs to the press, not to the release.
    EXPECT_EQ(rig.rec.calls, std::vector<std::string>{"tap"});
    ASSERT_TRUE(rig.rec.wait_summons(1));  // the summon thread is done with the recorder
}

TEST(DictateRules, PressAndReleaseReachTheDictationWithTheClock) {
    Rig rig;
    rig.rules->activated("dictate", 5);
    rig.rules->deactivated("dictate");
    // The order matters: the tap comes before the press is handed on, and the popup is raised only
    // after the release.
    EXPECT_EQ(rig.rec.calls, (std::vector<std::string>{"tap", "press@0", "release@0", "raise"}));
    ASSERT_EQ(rig.rec.events.size(), 2u);
    EXPECT_EQ(std::get<2>(rig.rec.events[0]),
              (shell::Json{{"shortcut", "dictate"}, {"pressed", true}}));
    EXPECT_EQ(std::get<2>(rig.rec.events[1]),
              (shell::Json{{"shortcut", "dictate"}, {"pressed", false}}));
    EXPECT_EQ(last_activation_time(), std::optional<std::uint32_t>(5));
}

TEST(Rules, OtherIdsHaveNoEffect) {
    Rig rig;
    // An id has to match exactly: other case, a missing or extra letter and a trailing space all
    // fail. So does "write", which is a name in the event and not an id.
    for (const char* id : {"Correct", "dictatE", "correc", "correct ", "dictates", "", "write"}) {
        rig.rules->activated(id, 1);
        rig.rules->deactivated(id);
    }
    EXPECT_TRUE(rig.rec.calls.empty());
    EXPECT_TRUE(rig.rec.events.empty());
    EXPECT_TRUE(rig.rec.timers.empty());
}
