// The selection capture, our clipboard offer and its transfers, against the fake portal and its
// scripted application.
#include "os/selection.hpp"

#include <gtest/gtest.h>

#include "os/portal/shortcuts.hpp"
#include "portal_fixture.hpp"

using namespace lumova;
using namespace std::chrono_literals;

namespace {

// Runs each test against the fake portal with known limits. The limits and the key flag are shared
// by the whole process, so they are set before each test and the limits are put back after it,
// lest a shortened one reach the next test.
class SelectionTest : public test::PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        os::read_limits() = {};
        os::transfer_write_limit() = 5000ms;
        // Starting with the keys released selects the shorter schedule, unless a test stores
        // false.
        os::portal::keys_released().store(true);
    }
    void TearDown() override {
        os::read_limits() = {};
        os::transfer_write_limit() = 5000ms;
        PortalFixture::TearDown();
    }
    // The transfer server is registered before the session is requested, so that a new session can
    // find its hook. A test may call this again after closing the session, and session_ then holds
    // the new one. A failed assertion leaves only this helper, not the test that called it.
    void open() {
        app_.manage(std::make_shared<const os::portal::SessionHooks>(
            os::portal::SessionHooks{&os::start_selection_transfer_server}));
        auto s = os::portal::ensure_portal_session(app_);
        ASSERT_TRUE(s) << s.error();
        session_ = *s;
    }
    // The keys of the journal, Ctrl+C chords counted.
    int chords(const nlohmann::json& journal, int key) {
        int n = 0;
        // An entry counts when its key matches and its second value is 1, the press; releases are
        // left out, so each chord adds one.
        for (auto& k : journal["keys"]) n += k[0] == key && k[1] == 1;
        return n;
    }
    std::shared_ptr<os::portal::PortalSession> session_;
};

// Each wait belongs to one attempt to copy: two when the keys are up, three when they are held. If
// nothing is copied, the waits add up to 350 + 500 = 850 ms in the first case and to 150 + 450 +
// 700 + 700 = 2000 ms in the second.
TEST(CaptureSchedule, ReleasedAndHeldKeys) {
    auto released = os::capture_schedule(true);
    EXPECT_EQ(released.before, 0ms);
    EXPECT_EQ(released.waits, (std::vector<std::chrono::milliseconds>{350ms, 500ms}));
    auto held = os::capture_schedule(false);
    EXPECT_EQ(held.before, 150ms);
    EXPECT_EQ(held.waits, (std::vector<std::chrono::milliseconds>{450ms, 700ms, 700ms}));
}

TEST_F(SelectionTest, ACopiedTextWithHtmlIsCapturedAndTheUsersTextGoesBack) {
    start({{"copy", {{"text", "Bonjour Marc"}, {"html", "<b>Bonjour</b> Marc"}}},
           {"held", "texte de l'utilisateur"}});
    open();
    auto capture = os::capture_selection(app_);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, os::SelectionCapture::Kind::Text);
    EXPECT_EQ(capture->text, "Bonjour Marc");
    EXPECT_EQ(capture->html, std::optional<std::string>("<b>Bonjour</b> Marc"));
    EXPECT_FALSE(os::portal::keys_released().load());  // taken by the capture
    auto journal = bus_->journal();
    EXPECT_EQ(chords(journal, 'c'), 1);
    // The restore is text only, and a paste now gets the user's text back.
    ASSERT_FALSE(journal["selections"].empty());
    // There is no text/html in the list although the captured copy had some: the offer describes
    // the user's earlier text, not the selection.
    EXPECT_EQ(journal["selections"].back()["mime_types"],
              nlohmann::json({"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}));
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("texte de l'utilisateur"));
}

TEST_F(SelectionTest, WithoutAKeptTextTheCopiedSelectionStays) {
    start({{"copy", {{"text", "Sélection"}}}});
    open();
    auto capture = os::capture_selection(app_);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->text, "Sélection");
    // With no earlier text there is nothing to put back, so the capture must not claim the
    // clipboard at all.
    EXPECT_TRUE(bus_->journal()["selections"].empty());
}

TEST_F(SelectionTest, NothingCopiedEndsAfterEachScheduleWithItsLogLine) {
    const struct {
        bool released;
        int attempts;
    } cases[] = {{true, 2}, {false, 3}};
    for (const auto& c : cases) {
        start({{"copy", {{"never", true}}}});
        open();
        // This is set in each round because a capture resets the flag, and the second round would
        // otherwise not depend on its own case.
        os::portal::keys_released().store(c.released);
        EXPECT_FALSE(os::capture_selection(app_));
        EXPECT_EQ(chords(bus_->journal(), 'c'), c.attempts);
        EXPECT_EQ(
            log_count("sélection : rien de copié après " + std::to_string(c.attempts) + " essais"),
            1);
        new_process();
    }
}

TEST_F(SelectionTest, AMuteOwnerEndsAtTheReadLimitAsNoText) {
    os::read_limits().time = 300ms;
    start({{"copy", {{"text", "jamais lu"}}}, {"mute_owner", true}});
    open();
    const auto t0 = std::chrono::steady_clock::now();
    // The 5 seconds are a wide upper bound: two reads that end at 300 ms each need far less, while
    // a read without a limit would hang.
    EXPECT_FALSE(os::capture_selection(app_));
    // The kept-text round and the copy's round each end at their first timed-out read.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(SelectionTest, AClipboardOverTheByteLimitGivesNoText) {
    os::read_limits().bytes = 1024;
    // The text is twice the limit of 1024 bytes. The result must be no capture at all, not the
    // first 1024 bytes.
    start({{"copy", {{"text", std::string(2048, 'x')}}}});
    open();
    EXPECT_FALSE(os::capture_selection(app_));
}

TEST_F(SelectionTest, AFileListBecomesFilesWhenTheParserTakesIt) {
    app_.manage(std::make_shared<const os::FileListHooks>(
        os::FileListHooks{[](const std::string& text) -> std::optional<std::vector<std::string>> {
            if (text.rfind("file://", 0) != 0) return std::nullopt;
            return std::vector<std::string>{text.substr(7)};
        }}));
    start({{"copy", {{"text", "file:///tmp/a.txt"}}}});
    open();
    auto capture = os::capture_selection(app_);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->kind, os::SelectionCapture::Kind::Files);
    EXPECT_EQ(capture->paths, (std::vector<std::string>{"/tmp/a.txt"}));
}

TEST_F(SelectionTest, AFailedKeyReopensTheSessionAndTriesOnceMoreWithHeldKeys) {
    start({{"copy", {{"text", "après reprise"}}}, {"fail_key_call", 1}});
    open();
    auto capture = os::capture_selection(app_);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->text, "après reprise");
    // The text ends at the open bracket because the reason that follows may vary.
    EXPECT_EQ(log_count("sélection : accès au clavier perdu ("), 1);
    // session_ still points to the session from before the capture; the capture went on with
    // another one, and this one must be marked closed.
    EXPECT_TRUE(session_->is_closed());
}

TEST_F(SelectionTest, PastesGetTheOfferInTheirType) {
    start();
    open();
    os::portal_clipboard_write(*session_, "texte", std::string("<i>texte</i>"));
    // HTML goes only to a reader that asks for it. Any other type here gets the plain text, even
    // image/png, which was never offered.
    const struct {
        const char* mime;
        const char* bytes;
    } cases[] = {{"text/html", "<i>texte</i>"},
                 {"text/plain", "texte"},
                 {"UTF8_STRING", "texte"},
                 {"image/png", "texte"}};
    for (const auto& c : cases) EXPECT_EQ(bus_->paste(c.mime), std::optional<std::string>(c.bytes));
    os::portal_clipboard_write(*session_, "sans html", std::nullopt);
    // Without HTML in the offer, a request for it falls back to the plain text, and the offer
    // lists only the three text types.
    EXPECT_EQ(bus_->paste("text/html"), std::optional<std::string>("sans html"));
    EXPECT_EQ(bus_->journal()["selections"].back()["mime_types"].size(), 3u);
}

TEST_F(SelectionTest, AReaderClosingEarlyFailsThatTransferAndTheNextOneWorks) {
    start({{"paste_reader", "close_early"}, {"close_after_bytes", 1}});
    open();
    // One MiB is far more than the 64 KiB a Linux pipe holds by default, so the writer is still
    // busy when the reader closes after one byte.
    os::portal_clipboard_write(*session_, std::string(1 << 20, 'a'), std::nullopt);
    (void)bus_->paste("text/plain");
    bus_->script({{"paste_reader", "normal"}});
    os::portal_clipboard_write(*session_, "suivant", std::nullopt);
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("suivant"));
    auto transfers = bus_->journal()["transfers"];
    ASSERT_EQ(transfers.size(), 2u);
    // The failure has to be reported for its own transfer only, and the writer must live on to
    // serve the second.
    EXPECT_FALSE(transfers[0]["success"].get<bool>());
    EXPECT_TRUE(transfers[1]["success"].get<bool>());
}

TEST_F(SelectionTest, AReaderThatNeverDrainsFailsAfterTheLimit) {
    os::transfer_write_limit() = 300ms;
    start({{"paste_reader", "never_drain"}});
    open();
    // Nobody reads, so the 4 MiB cannot be written in full and the writer has to give up at the
    // limit set above.
    os::portal_clipboard_write(*session_, std::string(4 << 20, 'a'), std::nullopt);
    (void)bus_->paste("text/plain");
    auto transfers = bus_->journal()["transfers"];
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_FALSE(transfers[0]["success"].get<bool>());
}

TEST_F(SelectionTest, AfterAReopenEachSessionsPasteGetsItsOwnOffer) {
    start();
    open();
    // A second reference is kept because open() replaces session_, and the old session must stay
    // alive to answer its paste.
    auto old = session_;
    os::portal_clipboard_write(*old, "ancien", std::nullopt);
    old->mark_closed();
    open();
    ASSERT_NE(old, session_);
    // The old session still owns the clipboard: its own server answers, though marked closed.
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("ancien"));
    os::portal_clipboard_write(*session_, "nouveau", std::nullopt);
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("nouveau"));
    // Two pastes and two transfers: each was answered once, so the two servers did not both react
    // to the same request.
    EXPECT_EQ(bus_->journal()["transfers"].size(), 2u);
}

TEST_F(SelectionTest, ATransferSignalFromAnotherSenderIsIgnored) {
    start();
    open();
    os::portal_clipboard_write(*session_, "secret", std::nullopt);
    GError* error = nullptr;
    // Path, interface, signal name and session are the genuine ones, so the sender is the only
    // thing by which the signal can be told apart.
    ASSERT_TRUE(g_dbus_connection_emit_signal(
        bus_->connection(), nullptr, "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Clipboard", "SelectionTransfer",
        g_variant_new("(osu)", session_->session.c_str(), "text/plain", 4242u), &error));
    // Emitting only queues the message; flushing makes sure it is sent before the wait begins.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
    std::this_thread::sleep_for(200ms);
    // The journal is read before the paste below, because a genuine paste is itself answered
    // through SelectionWrite and would spoil the check.
    const auto journal = bus_->journal();
    for (auto& c : journal["calls"]) EXPECT_NE(c["member"], "SelectionWrite");
    EXPECT_EQ(bus_->paste("text/plain"), std::optional<std::string>("secret"));
}

}  // namespace
