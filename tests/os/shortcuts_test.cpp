// The global shortcuts against the fake portal on a private bus.
#include <condition_variable>
#include <future>
#include <mutex>

#include "os/desktop.hpp"
#include "portal_fixture.hpp"

using namespace lumova;
using namespace lumova::os::portal;
using lumova::test::PortalFixture;
using nlohmann::json;

namespace {

// Drives the portal shortcuts through the fixture's fake portal and checks what the application is
// told. The hooks installed in SetUp turn each call into a line of one shared log, so a test can
// compare both the calls and their order. A test typically starts the portal, binds, sends presses
// over the bus, waits for a number of lines, then may sleep a little to catch one too many. A
// mutex and a condition variable guard the log, so hooks may run on another thread than the
// waiting test.
struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> items;
    std::vector<std::tuple<std::string, std::string, shell::Json>> events;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(s));
        cv.notify_all();
    }
    // True as soon as at least n lines are in, false when the limit passes first. More than n also
    // satisfies it, so a test that needs an exact count compares a snapshot afterwards.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return items;
    }
};

class ShortcutsTest : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        ShortcutHooks hooks;
        hooks.run_summon = [this](shell::App&) {
            // The flag is read at the moment of the summon: 1 when the keys were already up, 0
            // when they were still down.
            seen_.add(std::string("summon released=") + (keys_released().load() ? "1" : "0"));
        };
        hooks.raise_popup_if_visible = [this](shell::App&) { seen_.add("raise"); };
        hooks.dictation_press = [this](shell::App&, Clock::time_point) {
            seen_.add("dictation_press");
        };
        hooks.dictation_release = [this](shell::App&, Clock::time_point) {
            seen_.add("dictation_release");
        };
        hooks.emit = [this](shell::App&, const std::string& label, const std::string& event,
                            const shell::Json& payload) {
            {
                // The payload is stored before its line is added, so whoever waited for the line
                // finds the event. This block ends first because add() locks the same mutex, which
                // is not recursive.
                std::lock_guard lock(seen_.mutex);
                seen_.events.emplace_back(label, event, payload);
            }
            seen_.add("emit " + label + " " + event);
        };
        app_.manage(std::make_shared<const ShortcutHooks>(hooks));
        ShortcutTiming timing;
        timing.hold = std::chrono::milliseconds(300);
        timing.release_wait = std::chrono::milliseconds(20);
        timing.tap = [](shell::App&) {};
        set_shortcut_timing(timing);
    }
    void bind(const std::string& a = "Alt+K", const std::string& b = "Alt+M") {
        auto bound = bind_portal_shortcuts(app_, a, b);
        // ASSERT only leaves this helper: a failed binding marks the test as failed, but its body
        // goes on.
        ASSERT_TRUE(bound) << bound.error();
    }
    Seen seen_;
};

}  // namespace

TEST_F(ShortcutsTest, BindsBothShortcutsInOrderWithTranslatedDescriptions) {
    start();
    // The descriptions use the language current at binding time. French comes back before the
    // journal is checked, so a failed check cannot leave English to the tests that follow.
    i18n::set_ui_language("en");
    bind();
    i18n::set_ui_language("fr");
    auto journal = bus_->journal();
    ASSERT_EQ(journal["bind"].size(), 1u);
    auto& b = journal["bind"][0];
    EXPECT_EQ(b["parent"], "");
    // The triggers change form on the way: "Alt+K" goes out as "ALT+k", modifier in capitals and
    // key in lower case.
    EXPECT_EQ(b["shortcuts"], json::parse(R"([
        {"id":"correct","description":"Correct the selected text","preferred_trigger":"ALT+k"},
        {"id":"dictate","description":"Dictate","preferred_trigger":"ALT+m"}])"));
    EXPECT_EQ(journal["calls"][0]["member"], "Register");
}

TEST_F(ShortcutsTest, SessionAndBindingStartedTogetherRegisterOnceAndFirst) {
    // The slow answer keeps the registration pending for 300 ms, so that the two threads overlap
    // in it.
    start({{"reply_delay_ms", {{"Register", 300}}}});
    auto a = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    auto b = std::async(std::launch::async,
                        [&] { return bind_portal_shortcuts(app_, "Alt+K", "Alt+M"); });
    ASSERT_TRUE(a.get());
    ASSERT_TRUE(b.get());
    auto journal = bus_->journal();
    EXPECT_EQ(journal["registers"], 1);
    EXPECT_EQ(journal["calls"][0]["member"], "Register");
    EXPECT_EQ(log_count("Enregistrement"), 0);
}

TEST_F(ShortcutsTest, ACorrectPressReleasedSoonSummonsWithKeysReleased) {
    start();
    bind();
    bus_->activate("correct", 1);
    bus_->deactivate("correct", 2);
    ASSERT_TRUE(seen_.wait_for(3));
    auto items = seen_.snapshot();
    EXPECT_EQ(items,
              (std::vector<std::string>{"emit main lumova-shortcut-key",
                                        "emit main lumova-shortcut-key", "summon released=1"}));
    // Outlasts the 300 ms hold set in SetUp, so a summon from its timer would show as a fourth
    // line.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(seen_.snapshot().size(), 3u);  // the hold timer found nothing pending
    // The events are read directly, so the lock is needed; it comes after the last snapshot(),
    // which locks the same mutex.
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(std::get<2>(seen_.events[0]),
              (shell::Json{{"shortcut", "write"}, {"pressed", true}}));
    EXPECT_EQ(std::get<2>(seen_.events[1]),
              (shell::Json{{"shortcut", "write"}, {"pressed", false}}));
}

TEST_F(ShortcutsTest, ACorrectPressHeldSummonsWithKeysDown) {
    start();
    bind();
    bus_->activate("correct", 1);
    ASSERT_TRUE(seen_.wait_for(2));
    EXPECT_EQ(seen_.snapshot()[1], "summon released=0");
    bus_->deactivate("correct", 2);
    ASSERT_TRUE(seen_.wait_for(3));
    // The release adds only its own key event as third line; a second summon would come as a
    // fourth.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen_.snapshot().size(), 3u);
}

TEST_F(ShortcutsTest, DictateReachesTheDictationRulesAndRaisesTheBarOnRelease) {
    start();
    bind();
    // The timestamp is 4294967305, too wide for 32 bits; its low half is 9, the value expected
    // below. The release at 10 does not replace it.
    bus_->activate("dictate", (std::uint64_t{1} << 32) + 9);
    bus_->deactivate("dictate", 10);
    ASSERT_TRUE(seen_.wait_for(5));
    EXPECT_EQ(
        seen_.snapshot(),
        (std::vector<std::string>{"emit main lumova-shortcut-key", "dictation_press",
                                  "emit main lumova-shortcut-key", "dictation_release", "raise"}));
    EXPECT_EQ(last_activation_time(), std::optional<std::uint32_t>(9));
}

TEST_F(ShortcutsTest, ASpoofedActivatedFromAnotherConnectionIsIgnored) {
    start();
    bind();
    auto journal = bus_->journal();
    // The signal names the real session and goes straight to the program's bus name, so its
    // content alone gives no reason to drop it.
    std::string program = journal["senders"][0];
    std::string session = journal["bind"][0]["session"];
    g_dbus_connection_emit_signal(
        bus_->connection(), program.c_str(), "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(ost@a{sv})", session.c_str(), "correct", guint64{1},
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
    bus_->activate("dictate", 2);  // a real one afterwards, to know the spoof had its chance
    ASSERT_TRUE(seen_.wait_for(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen_.snapshot(),
              (std::vector<std::string>{"emit main lumova-shortcut-key", "dictation_press"}));
}

TEST_F(ShortcutsTest, NothingIsHandledOnceTheAppExits) {
    start();
    bind();
    os::exiting().store(true);
    bus_->activate("dictate", 1);
    bus_->deactivate("dictate", 2);
    // The signals must arrive while the flag is still set; clearing it sooner could let a late one
    // through. It is cleared before the check so that a failure cannot leave it set.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    os::exiting().store(false);
    EXPECT_TRUE(seen_.snapshot().empty());
}

TEST_F(ShortcutsTest, StopClosesTheSessionAndDropsLaterPresses) {
    start();
    bind();
    stop_global_shortcuts();
    auto journal = bus_->journal();
    ASSERT_EQ(journal["closed_sessions"].size(), 1u);
    EXPECT_EQ(journal["closed_sessions"][0]["by"], "client");
    EXPECT_EQ(journal["closed_sessions"][0]["path"], journal["bind"][0]["session"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(seen_.snapshot().empty());
}

TEST_F(ShortcutsTest, ReportedTriggersAreStoredAndAnnouncedOnlyWhenTheyChange) {
    // The portal may report another trigger than the one asked for, in its own notation:
    // "<Control><Shift>k" is stored as "Ctrl+Shift+K".
    start({{"triggers", {{"correct", "<Control><Shift>k"}, {"dictate", "ALT+m"}}}});
    bind();
    auto s = settings::load_settings();
    EXPECT_EQ(s.shortcut, "Ctrl+Shift+K");
    EXPECT_EQ(s.dictation_shortcut, "Alt+M");
    ASSERT_TRUE(seen_.wait_for(1));
    EXPECT_EQ(seen_.snapshot()[0], "emit  settings-changed");
    bus_->change_shortcuts(
        json::parse(R"([{"id":"dictate","trigger_description":"<Super>space"}])"));
    ASSERT_TRUE(
        eventually([] { return settings::load_settings().dictation_shortcut == "Super+Space"; }));
    ASSERT_TRUE(seen_.wait_for(2));
    bus_->change_shortcuts(
        json::parse(R"([{"id":"dictate","trigger_description":"<Super>space"}])"));
    bus_->activate("dictate", 1);  // handled after the report, in arrival order
    // Two announcements, then the key event and dictation_press make four lines. An announcement
    // for the repeated report would arrive before the press and raise the count below to three.
    ASSERT_TRUE(seen_.wait_for(4));
    auto items = seen_.snapshot();
    EXPECT_EQ(std::count(items.begin(), items.end(), "emit  settings-changed"), 2);
}

TEST_F(ShortcutsTest, AStoredAltGrChordIsRefusedButStillBound) {
    start();
    // The refusal is the returned error, yet the binding still goes out with the chord as given,
    // so the journal is polled for it.
    auto refused = os::start_global_shortcuts(app_, "Ctrl+Alt+D", "Alt+M");
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        "Ctrl+Alt correspond à AltGr sur un clavier français : choisis une autre combinaison.");
    ASSERT_TRUE(eventually([&] { return bus_->journal()["bind"].size() == 1; }));
    EXPECT_EQ(bus_->journal()["bind"][0]["shortcuts"][0]["preferred_trigger"], "CTRL+ALT+d");
    // Later calls answer success and bind nothing more.
    EXPECT_TRUE(os::start_global_shortcuts(app_, "Shift+F5", "Alt+M"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(bus_->journal()["bind"].size(), 1u);
}

TEST_F(ShortcutsTest, ARefusedBindingLogsOneLine) {
    start({{"dialog", "cancel"}});
    // Starting succeeds although the dialog will be cancelled: that outcome shows only later, in
    // the log. The second start neither tries again nor logs again.
    ASSERT_TRUE(os::start_global_shortcuts(app_, "Alt+K", "Alt+M"));
    ASSERT_TRUE(eventually([&] { return log_count("Raccourci global indisponible : ") == 1; }));
    EXPECT_TRUE(os::start_global_shortcuts(app_, "Alt+K", "Alt+M"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log_count("Raccourci global indisponible : "), 1);
    EXPECT_EQ(bus_->journal()["bind"].size(), 1u);
}

TEST_F(ShortcutsTest, AReplyFifteenSecondsLateStillBinds) {
    // bind() would fail if the wait for this reply gave up before 15 s.
    start({{"reply_delay_ms", {{"BindShortcuts", 15000}}}});
    bind();
    EXPECT_EQ(bus_->journal()["bind"].size(), 1u);
}
