// The insertion and the key replay against the fake portal and its scripted application; the
// bar's window seen through recorders, the shell's queue turned by a thread of the test.
#include "os/insertion.hpp"

#include <gtest/gtest.h>

#include <future>

#include "gui_pump.hpp"
#include "os/bar_hooks.hpp"
#include "os/popup.hpp"
#include "os/selection.hpp"
#include "portal_fixture.hpp"
#include "shell/gui_thread.hpp"

using namespace lumova;
using namespace std::chrono_literals;

namespace {

using test::GuiPump;

class InsertionTest : public test::PortalFixture {
protected:
    // The base runs first because it moves the data folder; settings() at the end would otherwise
    // write into the folder of the user running the tests.
    void SetUp() override {
        PortalFixture::SetUp();
        os::testing::reset_popup_state();
        bar_gone_ = true;
        caught_up_ = true;
        os::InsertionSeams seams;
        // The time limit is ignored and the flag answers at once, so a test with a busy shell does
        // not wait for it to run out.
        seams.gui_caught_up = [this](shell::App&, std::chrono::milliseconds) {
            return caught_up_.load();
        };
        seams.bar_gone = [this](shell::App&) -> std::optional<bool> { return bar_gone_.load(); };
        seams.write_shell_clipboard = [this](shell::App&, const std::string& text) {
            // Some tests run insertions on std::async threads, so both recorders append under the
            // mutex.
            std::lock_guard lock(mutex_);
            shell_clipboard_.push_back(text);
        };
        os::set_insertion_seams(std::move(seams));
        hooks_.record_insertion_outcome = [this](shell::App&, bool pasted) {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(pasted);
        };
        // The default for each test is a user past onboarding who wants the old clipboard back. A
        // test that needs something else calls settings() again before it inserts.
        settings(true, false);
    }
    void TearDown() override {
        // The seams capture this, so they are dropped before the fixture is destroyed.
        os::set_insertion_seams({});
        PortalFixture::TearDown();
    }
    void settings(bool onboarded, bool keep) {
        write_settings_file(
            nlohmann::json{{"settings", {{"onboarded", onboarded}, {"keepInClipboard", keep}}}}
                .dump());
    }
    // The hook starts the selection transfer server for the sessions this app opens. It is what
    // serves the offered text when the scripted application pastes, so a test that expects a paste
    // has to start this way instead of with start() alone.
    void start_with_server(const nlohmann::json& script) {
        start(script);
        app_.manage(std::make_shared<const os::portal::SessionHooks>(
            os::portal::SessionHooks{&os::start_selection_transfer_server}));
    }
    void insert(const std::string& text, std::optional<std::string> html = std::nullopt) {
        os::insertion_task(app_, hooks_, text, std::move(html), std::nullopt);
    }
    // Counts presses and leaves releases out: the entries [0x76, 1] and [0x76, 0] give 1 for 'v'.
    // A press the fake was told to fail is in the journal too, so this is not a count of pastes.
    static int downs(const nlohmann::json& journal, int key) {
        int n = 0;
        for (auto& k : journal["keys"]) n += k[0] == key && k[1] == 1;
        return n;
    }
    // One element for each transfer the application asked for, in journal order; its size is
    // therefore the number of pastes that took place.
    std::vector<std::string> pasted_bytes() {
        std::vector<std::string> out;
        const auto journal = bus_->journal();
        for (auto& t : journal["transfers"]) out.push_back(t["bytes"]);
        return out;
    }

    GuiPump pump_;
    // Atomic because the seams may read them on another thread while the test changes them, as the
    // burst test does with bar_gone_.
    std::atomic<bool> bar_gone_{true}, caught_up_{true};
    std::mutex mutex_;
    std::vector<std::string> shell_clipboard_;
    std::vector<bool> outcomes_;
    os::BarHooks hooks_;  // what the insertion records its outcomes through
};

// The whole normal path: the result is offered, one chord pastes it, then the text held before is
// offered again. The two entries in "selections" are those two offers, in that order.
TEST_F(InsertionTest, PastesOnceThenPutsTheUsersTextBack) {
    start_with_server({{"held", "texte d'avant"}});
    insert("résultat", "<b>résultat</b>");
    // The application's paste finishes on the portal's side; a busy machine records it later.
    EXPECT_TRUE(eventually([&] { return !pasted_bytes().empty(); }));
    auto journal = bus_->journal();
    EXPECT_EQ(downs(journal, 'v'), 1);
    EXPECT_EQ(pasted_bytes(), (std::vector<std::string>{"résultat"}));
    // The result's offer carried its HTML; the restore is text only.
    ASSERT_EQ(journal["selections"].size(), 2u);
    EXPECT_EQ(journal["selections"][0]["mime_types"][0], "text/html");
    // The same paste request is answered with the old text below, so these three types belong to
    // the restore and not to the result.
    EXPECT_EQ(journal["selections"][1]["mime_types"].size(), 3u);
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("texte d'avant"));
    EXPECT_EQ(outcomes_, (std::vector<bool>{true}));
}

// With keepInClipboard set there is one offer and no second one to restore, so a paste made after
// the insertion still gets the result, HTML included.
TEST_F(InsertionTest, TheKeepSettingLeavesTheResultOnTheClipboard) {
    settings(true, true);
    start_with_server({{"held", "texte d'avant"}});
    insert("résultat", "<b>résultat</b>");
    EXPECT_EQ(bus_->paste("text/html"), std::optional<std::string>("<b>résultat</b>"));
    EXPECT_EQ(bus_->journal()["selections"].size(), 1u);
}

// The script has no "held" entry, so there is no earlier text to return. The optional must hold an
// empty string: nullopt would mean that the paste got no answer.
TEST_F(InsertionTest, NothingKeptPutsAnEmptyTextBack) {
    start_with_server({});
    insert("résultat");
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>(""));
}

// The chord is four calls: Control down, V down, V up, Control up. When call 1 or 2 fails nothing
// has been pasted, so a new session is opened and the chord is sent again. When call 3 or 4 fails
// the application already has its V, and a retry would paste a second time.
TEST_F(InsertionTest, AFailureBeforeTheKeyWentDownRetriesOnceAndOneAfterDoesNot) {
    const struct {
        int failing_call;
        int v_downs;  // V presses that reached the application
        bool reopened;
    } cases[] = {{1, 1, true}, {2, 1, true}, {3, 1, false}, {4, 1, false}};
    for (const auto& c : cases) {
        start_with_server({{"held", "avant"}, {"fail_key_call", c.failing_call}});
        insert("collé une fois");
        const auto journal = bus_->journal();
        // A failed V press is journalled too; only the transfers tell what was pasted.
        EXPECT_EQ(pasted_bytes().size(), 1u) << c.failing_call;
        // The second CreateSession is the trace of the retry. Each case starts a new bus, so the
        // count does not carry over from the case before.
        EXPECT_EQ(count_calls(journal, "CreateSession") == 2, c.reopened) << c.failing_call;
        // outcomes_ grows from case to case, hence back(). A failed release still counts as
        // pasted, since the text did arrive.
        EXPECT_EQ(outcomes_.back(), true) << c.failing_call;
        EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("avant")) << c.failing_call;
        new_process();
    }
}

// Either flag alone is enough to hold the keys back, because a chord sent now could reach the bar
// instead of the application. The result then goes to the shell's clipboard and the outcome is
// recorded as not pasted.
TEST_F(InsertionTest, NoKeysWhileTheBarIsStillShownOrTheShellIsBusy) {
    const struct { bool caught_up, gone; } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        caught_up_ = c.caught_up;
        bar_gone_ = c.gone;
        start_with_server({{"held", "avant"}});
        insert("résultat");
        EXPECT_EQ(downs(bus_->journal(), 'v'), 0);
        EXPECT_TRUE(pasted_bytes().empty());
        EXPECT_EQ(shell_clipboard_.back(), "résultat");
        EXPECT_EQ(outcomes_.back(), false);
        new_process();
    }
    // One line for each of the two cases: the log file belongs to the test and outlives
    // new_process().
    EXPECT_EQ(log_count("insertion : la barre est restée au premier plan, rien n'a été collé"), 2);
}

// The second argument starts the bus without a portal, so no session can be opened. The exact
// comparisons also show that the fallback copies once and records a single outcome.
TEST_F(InsertionTest, WithoutASessionTheResultIsOnlyCopied) {
    start({}, false);
    insert("résultat");
    EXPECT_EQ(shell_clipboard_, (std::vector<std::string>{"résultat"}));
    EXPECT_EQ(outcomes_, (std::vector<bool>{false}));
}

// After the paste, "reown" makes something else take the clipboard. The owner's content decides:
// the same text as the result is seen as a manager and the old text is restored, while another
// text or an image is a newer copy and stays.
TEST_F(InsertionTest, AUsersNewerCopyWinsAManagerDoesNot) {
    const struct {
        nlohmann::json reown;
        bool restored;
    } cases[] = {
        {nullptr, true},
        {{{"text", "résultat"}}, true},  // a manager re-owning our result
        {{{"text", "copie de l'utilisateur"}}, false},
        {{{"image", true}}, false},
    };
    for (const auto& c : cases) {
        nlohmann::json script{{"held", "avant"}};
        if (!c.reown.is_null()) script["reown"] = c.reown;
        start_with_server(script);
        insert("résultat");
        const auto selections = bus_->journal()["selections"].size();
        // Two offers are the result and the restore; a single one means the restore was given up.
        EXPECT_EQ(selections, c.restored ? 2u : 1u) << c.reown.dump();
        new_process();
    }
}

// If the second insertion read the clipboard while the first one's result was on it, it would take
// that result for the user's text and restore it. Either order of the two is accepted, so only the
// number of pastes and the final text are checked.
TEST_F(InsertionTest, OverlappingInsertionsRestoreTheUsersText) {
    start_with_server({{"held", "le texte de l'utilisateur"}});
    auto a = std::async(std::launch::async, [this] { insert("premier"); });
    auto b = std::async(std::launch::async, [this] { insert("second"); });
    a.get();
    b.get();
    EXPECT_EQ(pasted_bytes().size(), 2u);
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("le texte de l'utilisateur"));
}

// Starts with onboarded false. One successful insertion has to write true to the settings file,
// which is read again here, and leave the guided flag cleared.
TEST_F(InsertionTest, TheGuidedInsertionFinishesOnboarding) {
    settings(false, false);
    start_with_server({});
    insert("résultat");
    EXPECT_TRUE(lumova::settings::load_settings().onboarded);
    EXPECT_FALSE(os::guided_insertion().load());
}

// A Latin-1 character is its own keysym (é is 0xE9); above that the keysym is 0x01000000 plus the
// code point, so € (U+20AC) gives 0x10020AC. "aé" is three bytes of UTF-8 but two keysyms, which
// shows that characters are decoded and not bytes.
TEST(ReplayKeysyms, EachKindOfKey) {
    using K = os::ReplayKey::Kind;
    const struct {
        os::ReplayKey key;
        std::vector<std::int32_t> keysyms;
    } cases[] = {
        {{K::Text, "a"}, {0x61}},        {{K::Text, "é"}, {0xe9}},   {{K::Text, "€"}, {0x10020ac}},
        {{K::Text, "aé"}, {0x61, 0xe9}}, {{K::Text, ""}, {}},        {{K::Backspace, ""}, {0xff08}},
        {{K::Tab, ""}, {0xff09}},        {{K::Enter, ""}, {0xff0d}},
    };
    for (const auto& c : cases) EXPECT_EQ(os::replay_keysyms(c.key), c.keysyms) << c.key.text;
}

TEST_F(InsertionTest, ReplayedKeysAreTypedOnceEachInOrder) {
    start_with_server({});
    auto a = std::async(std::launch::async, [this] {
        os::replay_keys_task(app_, os::ReplayKey{{}, "a"});
    });
    // Waiting for the first replay before starting the second fixes the order the journal is
    // compared with.
    a.get();
    os::replay_keys_task(app_, os::ReplayKey{{}, "b"});
    os::replay_keys_task(app_, std::nullopt);  // only hides the bar
    EXPECT_EQ(bus_->journal()["keys"],
              nlohmann::json({{0x61, 1}, {0x61, 0}, {0x62, 1}, {0x62, 0}}));
}

// A burst typed on the chip: keys queued before the bar is gone, and keys queued while earlier
// ones are being typed, each reach the application once, in the order they came.
TEST_F(InsertionTest, ABurstOfKeysIsTypedOnceEachInTheOrderItCame) {
    // The first five keys, "Merci", are queued while the bar still holds the focus, so they have
    // to wait.
    bar_gone_ = false;
    start_with_server({});
    const std::string word = "Merci beaucoup";
    std::atomic<bool> focus_back{false};
    os::InsertionSeams seams;
    seams.gui_caught_up = [](shell::App&, std::chrono::milliseconds) { return true; };
    seams.bar_gone = [this](shell::App&) -> std::optional<bool> { return bar_gone_.load(); };
    seams.focus_back = [&](shell::App&) -> std::optional<bool> { return focus_back.load(); };
    os::set_insertion_seams(std::move(seams));
    for (std::size_t i = 0; i < 5; ++i)
        os::queue_replay_key(app_, os::ReplayKey{{}, word.substr(i, 1)});
    bar_gone_ = true;
    focus_back = true;
    // Queues " beaucou" and stops before the last letter, while the first five may still be on
    // their way out.
    for (std::size_t i = 5; i + 1 < word.size(); ++i)
        os::queue_replay_key(app_, os::ReplayKey{{}, word.substr(i, 1)});
    // The final "p" goes through the call that the test waits on, because the journal is read
    // right after it returns.
    os::replay_keys_task(app_, os::ReplayKey{{}, word.substr(word.size() - 1)});
    nlohmann::json expected = nlohmann::json::array();
    // The word is plain ASCII, so each char is its own keysym. The 14 letters give 28 entries,
    // each press followed by its release.
    for (char c : word) {
        expected.push_back({static_cast<int>(c), 1});
        expected.push_back({static_cast<int>(c), 0});
    }
    EXPECT_EQ(bus_->journal()["keys"], expected);
}

// Once the application is seen holding the focus the key goes out, without the fixed wait.
TEST_F(InsertionTest, AReplayGoesOutAsSoonAsTheFocusIsBack) {
    start_with_server({});
    os::InsertionSeams seams;
    seams.gui_caught_up = [](shell::App&, std::chrono::milliseconds) { return true; };
    seams.bar_gone = [](shell::App&) -> std::optional<bool> { return true; };
    std::atomic<int> looks{0};
    // The first look says no and the second says yes, so the key can only leave if the focus is
    // looked at again after a refusal.
    seams.focus_back = [&](shell::App&) -> std::optional<bool> { return ++looks >= 2; };
    os::set_insertion_seams(std::move(seams));
    auto& timing = os::insertion_timing();
    const auto kept = timing.before_replay;
    timing.before_replay = std::chrono::hours(1);  // only the focus can let the key out
    os::replay_keys_task(app_, os::ReplayKey{{}, "a"});
    // The timing object is shared by the whole process; without this, later tests would inherit
    // the one-hour wait.
    timing.before_replay = kept;
    EXPECT_EQ(bus_->journal()["keys"], nlohmann::json({{0x61, 1}, {0x61, 0}}));
    EXPECT_GE(looks.load(), 2);
}

// The two threads may run in either order, so the check is on the shape of the journal: wherever
// Control goes down, the next three entries must finish that chord, and "z" must still be typed
// once.
TEST_F(InsertionTest, AReplayNeverLandsInsideAnInsertionsChord) {
    start_with_server({{"held", "avant"}});
    auto insertion = std::async(std::launch::async, [this] { insert("résultat"); });
    auto replay = std::async(std::launch::async, [this] {
        os::replay_keys_task(app_, os::ReplayKey{{}, "z"});
    });
    insertion.get();
    replay.get();
    const auto keys = bus_->journal()["keys"];
    // Control_L down, v down, v up, Control_L up stay together.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i][0] == 0xFFE3 && keys[i][1] == 1) {
            // Stops the test before the reads below go past the end when a chord was cut short.
            ASSERT_LT(i + 3, keys.size());
            EXPECT_EQ(keys[i + 1][0], 'v');
            EXPECT_EQ(keys[i + 2][0], 'v');
            EXPECT_EQ(keys[i + 3][0], 0xFFE3);
        }
    }
    EXPECT_EQ(downs(bus_->journal(), 'z'), 1);
}

// A replay has no clipboard to fall back on, unlike an insertion: the key is given up and leaves
// one line in the log.
TEST_F(InsertionTest, AReplayWhileTheBarStaysDropsTheKey) {
    bar_gone_ = false;
    start_with_server({});
    os::replay_keys_task(app_, os::ReplayKey{{}, "a"});
    EXPECT_TRUE(bus_->journal()["keys"].empty());
    EXPECT_EQ(log_count("suite : la barre est restée au premier plan, touche abandonnée"), 1);
}

}  // namespace
