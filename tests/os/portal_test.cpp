// The keyboard-access session against the fake portal on a private bus.
#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "os/portal/session.hpp"
#include "portal_fixture.hpp"
#include "shell/json_store.hpp"

using namespace lumova;
using namespace lumova::os::portal;
using lumova::test::PortalFixture;
using nlohmann::json;

namespace {

class PortalSessionTest : public PortalFixture {
protected:
    // Gives nullopt when the file is absent, is not a JSON object or has no such key. A stored
    // null or number comes back as a value, so tests can tell "nothing stored" from "something odd
    // stored".
    std::optional<json> stored_token() {
        auto j = json::parse(read(settings_file()), nullptr, false);
        if (!j.is_object() || !j.contains("remoteDesktopRestoreToken")) return std::nullopt;
        return j["remoteDesktopRestoreToken"];
    }
};

const char* settings_text =
    R"({"settings":{"shortcut":"Alt+K","dictationShortcut":"Alt+M","onboarded":true}})";

}  // namespace

TEST_F(PortalSessionTest, FirstOpeningAsksOnceStoresTheTokenAndLeavesTheSettingsAlone) {
    start();
    write_settings_file(settings_text);
    // Parsed and dumped again, so that it has the same key order and spacing as the dump of the
    // written file and the two strings can be compared.
    auto before = json::parse(settings_text)["settings"].dump();
    auto session = ensure_portal_session(app_);
    ASSERT_TRUE(session) << session.error();
    auto again = ensure_portal_session(app_);
    ASSERT_TRUE(again);
    // The same pointer: the second call gets the session already open instead of a new one.
    EXPECT_EQ(session->get(), again->get());

    auto journal = bus_->journal();
    EXPECT_EQ(journal["dialogs"], 1);
    EXPECT_EQ(count_calls(journal, "CreateSession"), 1);
    ASSERT_EQ(journal["select_devices"].size(), 1u);
    // The journal shows null when the program sent no token, as on this first opening.
    EXPECT_EQ(journal["select_devices"][0]["restore_token"], nullptr);
    EXPECT_EQ(journal["select_devices"][0]["types"], 1);
    EXPECT_EQ(journal["select_devices"][0]["persist_mode"], 2);
    // Clipboard asked for before Start (the fake refuses it afterwards).
    EXPECT_EQ(count_calls(journal, "RequestClipboard"), 1);

    auto file = json::parse(read(settings_file()));
    EXPECT_EQ(file["settings"].dump(), before);
    ASSERT_TRUE(file["remoteDesktopRestoreToken"].is_string());
    auto token = file["remoteDesktopRestoreToken"].get<std::string>();
    EXPECT_TRUE(is_uuid_shaped(token));
    // The token lets a later run skip the dialog, so it must not show up in the log.
    EXPECT_EQ(log_text().find(token), std::string::npos);
}

TEST_F(PortalSessionTest, ANewProcessSendsTheStoredTokenAndGetsNoDialog) {
    start();
    ASSERT_TRUE(ensure_portal_session(app_));
    auto token = stored_token();
    ASSERT_TRUE(token && token->is_string());
    // Memory is forgotten but the settings file stays, so the token can only come from the file.
    new_process();
    ASSERT_TRUE(ensure_portal_session(app_));
    auto journal = bus_->journal();
    EXPECT_EQ(journal["dialogs"], 1);
    ASSERT_EQ(journal["select_devices"].size(), 2u);
    // Entry 0 is the first opening and entry 1 the one after the restart, which has to carry what
    // was stored in between.
    EXPECT_EQ(journal["select_devices"][1]["restore_token"], *token);
    // Read again after the second opening, since that opening may have stored another token;
    // neither may be in the log.
    auto renewed = stored_token();
    ASSERT_TRUE(renewed);
    EXPECT_TRUE(is_uuid_shaped(renewed->get<std::string>()));
    EXPECT_EQ(log_text().find(token->get<std::string>()), std::string::npos);
    EXPECT_EQ(log_text().find(renewed->get<std::string>()), std::string::npos);
}

TEST_F(PortalSessionTest, AnUnreadableStoredTokenIsNotSentAndIsRemoved) {
    start();
    // The raw strings are JSON values, quotes included: the first case writes
    // {"remoteDesktopRestoreToken":"tok-1"}. The four are a string of the wrong shape, an empty
    // one, a number and a null.
    for (const char* stored : {R"("tok-1")", R"("")", "7", "null"}) {
        SCOPED_TRACE(stored);
        new_process();
        // A new folder: a new store, as in another installation.
        static int n = 0;
        auto dir = root_ / ("case" + std::to_string(++n));
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        log::set_log_path(dir / "lumova.log");
        write_settings_file(std::string(R"({"remoteDesktopRestoreToken":)") + stored + "}");
        // The bus is shared by the four cases and its journal keeps growing, so each case compares
        // with the count before it.
        auto sent_before = bus_->journal()["select_devices"].size();
        ASSERT_TRUE(ensure_portal_session(app_));
        auto journal = bus_->journal();
        ASSERT_EQ(journal["select_devices"].size(), sent_before + 1);
        EXPECT_EQ(journal["select_devices"].back()["restore_token"], nullptr);
        auto text = read(dir / "lumova.log");
        // A single newline means a single line in this case's log: the removal is reported once
        // and nothing else is.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("accès au clavier : jeton de reprise illisible, supprimé"),
                  std::string::npos);
        auto token = stored_token();
        ASSERT_TRUE(token && token->is_string());
        // The opening went on without a token and stored the new one in place of the bad value.
        EXPECT_TRUE(is_uuid_shaped(token->get<std::string>()));
    }
}

TEST_F(PortalSessionTest, ARefusedDialogGivesTheTranslatedTextStoresNothingAndAsksAgain) {
    start({{"dialog", "cancel"}});
    auto refused = ensure_portal_session(app_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Accès au clavier refusé : la demande a été refusée (réponse 1)");
    // Passes when there is no settings file and also when there is one without the token key.
    EXPECT_FALSE(std::filesystem::exists(settings_file()) && stored_token());
    // Only the start of the message follows the interface language; the detail after the colon
    // stays in French in both checks.
    i18n::set_ui_language("en");
    auto english = ensure_portal_session(app_);
    i18n::set_ui_language("fr");
    ASSERT_FALSE(english);
    EXPECT_EQ(english.error(), "Keyboard access refused: la demande a été refusée (réponse 1)");
    // One dialog for each call: a refusal is not remembered, so the user can change their mind.
    EXPECT_EQ(bus_->journal()["dialogs"], 2);
    // Changes the script of the running portal, so that the dialog ends with response 2 instead of
    // 1.
    bus_->script({{"dialog", "other"}});
    auto other = ensure_portal_session(app_);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().find("réponse 2"), std::string::npos);
}

// The session is needed for pasting as well as for typing, so a portal that lacks the clipboard
// part is reported as a refusal and not as a session that only half works.
TEST_F(PortalSessionTest, WithoutTheClipboardInterfaceThereIsNoSession) {
    start({{"missing", {"org.freedesktop.portal.Clipboard"}}});
    auto s = ensure_portal_session(app_);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Accès au clavier refusé : ")) << s.error();
}

// The bus runs but no portal is on it. The call has to come back with a message the interface can
// show.
TEST_F(PortalSessionTest, WithoutAPortalTheFailureIsATextNotAHang) {
    start({}, false);
    auto s = ensure_portal_session(app_);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Accès au clavier refusé : ")) << s.error();
}

TEST_F(PortalSessionTest, ClosedByTheDesktopLogsOnceAndTheNextNeedReopensWithTheToken) {
    start();
    auto first = ensure_portal_session(app_);
    ASSERT_TRUE(first);
    auto token = stored_token();
    bus_->close_session("remote");
    // The news of the closing arrives on the bus a little later. Asking again before it is seen
    // could return the old session.
    ASSERT_TRUE(eventually([&] { return (*first)->is_closed(); }));
    auto second = ensure_portal_session(app_);
    ASSERT_TRUE(second);
    // first still holds the old session, so its address cannot be reused and different pointers do
    // mean different sessions.
    EXPECT_NE(first->get(), second->get());
    auto journal = bus_->journal();
    EXPECT_EQ(count_calls(journal, "CreateSession"), 2);
    // The reopening sends the token stored by the first opening, which is why the dialog count
    // stays at 1.
    EXPECT_EQ(journal["select_devices"][1]["restore_token"], *token);
    EXPECT_EQ(journal["dialogs"], 1);
    EXPECT_EQ(
        log_count("accès au clavier : session fermée par le bureau, rouverte au prochain besoin"),
        1);
}

TEST_F(PortalSessionTest, TwoCallersAtOnceShareOneOpening) {
    // The delay keeps the first opening unfinished long enough for the second caller to arrive
    // during it.
    start({{"dialog_delay_ms", 300}});
    auto a = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    auto b = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->get(), rb->get());
    EXPECT_EQ(count_calls(bus_->journal(), "CreateSession"), 1);
}

// A chord stops at the call that fails and reports its number. The failed call is in the journal
// as well: for k = 3 there are Control down, V down and V up, three entries, and Control up is not
// sent.
TEST_F(PortalSessionTest, KeysFailingAtStepKSendKEventsAndReportK) {
    start();
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        new_process();
        auto session = ensure_portal_session(app_);
        ASSERT_TRUE(session);
        // The journal runs on through the four rounds, so the count is taken as a difference.
        auto before = bus_->journal()["keys"].size();
        bus_->script({{"fail_key_call", k}});
        auto sent = send_ctrl_key(**session, keysym_v);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().step, k);
        EXPECT_FALSE(sent.error().error.empty());
        EXPECT_EQ(bus_->journal()["keys"].size() - before, static_cast<std::size_t>(k));
        // Turns the failure off, so that it does not reach into the next round or the complete
        // chord after the loop.
        bus_->script({{"fail_key_call", 0}});
    }
    new_process();
    auto session = ensure_portal_session(app_);
    ASSERT_TRUE(session);
    ASSERT_TRUE(send_ctrl_key(**session, keysym_c));
    auto keys = bus_->journal()["keys"];
    auto n = keys.size();
    // Counted from the end, because the partial chords of the loop come first. The four entries
    // are Control down, C down, C up and Control up.
    EXPECT_EQ(keys[n - 4], json({0xFFE3, 1}));
    EXPECT_EQ(keys[n - 3], json({0x63, 1}));
    EXPECT_EQ(keys[n - 2], json({0x63, 0}));
    EXPECT_EQ(keys[n - 1], json({0xFFE3, 0}));
}

// Four threads send chords and four send taps over one session. Both begin with Control down, so a
// tap inside a chord would release Control early and the V after it would be typed as a plain
// letter.
TEST_F(PortalSessionTest, ATapNeverLandsInsideAChord) {
    start();
    auto session = ensure_portal_session(app_);
    ASSERT_TRUE(session);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) (void)send_ctrl_key(**session, keysym_v);
        });
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) tap_control_key(app_);
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with five chords of four events make 80 and four with five taps of two make 40,
    // so 120 in all. The wait is needed because a tap may return before its events are in the
    // journal.
    ASSERT_TRUE(
        eventually([&] { return bus_->journal()["keys"].size() == 4u * 5 * 4 + 4u * 5 * 2; }));
    auto keys = bus_->journal()["keys"];
    // Reads the journal as a run of whole units. After Control down, an immediate Control up is a
    // tap and takes two entries; otherwise the next three must finish a chord, which takes four. A
    // mixed order such as Control, V, Control down fails at the third entry.
    for (std::size_t i = 0; i < keys.size();) {
        ASSERT_EQ(keys[i], json({0xFFE3, 1})) << i;
        if (keys[i + 1] == json({0xFFE3, 0})) {
            i += 2;
            continue;
        }
        ASSERT_EQ(keys[i + 1], json({0x76, 1})) << i;
        ASSERT_EQ(keys[i + 2], json({0x76, 0})) << i;
        ASSERT_EQ(keys[i + 3], json({0xFFE3, 0})) << i;
        i += 4;
    }
}

TEST_F(PortalSessionTest, ALookDuringTheDialogBlocksNoThreadAndRunsOnceTheOpeningEnds) {
    start({{"dialog_delay_ms", 1500}});
    auto opening = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    // Start in the journal means that the opening has reached its dialog, which then stays open
    // for 1.5 seconds.
    ASSERT_TRUE(eventually([&] { return count_calls(bus_->journal(), "Start") == 1; }));
    std::promise<std::shared_ptr<PortalSession>> looked;
    auto seen = looked.get_future();
    look_portal_session([&looked](std::shared_ptr<PortalSession> s) { looked.set_value(s); });
    // The look returned while the dialog is still open; its callback has not run yet.
    EXPECT_EQ(seen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Tapped while the opening is still going on: the tap must neither block here nor be lost, and
    // it goes out once the session exists.
    tap_control_key(app_);
    auto opened = opening.get();
    ASSERT_TRUE(opened);
    // The first get() takes the shared pointer out of the future, the second its address: the look
    // got the session that the opening returned.
    EXPECT_EQ(seen.get().get(), opened->get());
    ASSERT_TRUE(eventually([&] { return bus_->journal()["keys"].size() == 2; }));
    EXPECT_EQ(bus_->journal()["keys"], json({{0xFFE3, 1}, {0xFFE3, 0}}));
}

TEST_F(PortalSessionTest, ATapWithoutSessionSendsNothingAndOpensNothing) {
    start();
    tap_control_key(app_);
    // Nothing is expected to happen, so there is nothing to wait for; the pause gives a late call
    // time to reach the journal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto journal = bus_->journal();
    EXPECT_EQ(count_calls(journal, "CreateSession"), 0);
    EXPECT_TRUE(journal["keys"].empty());
}

TEST_F(PortalSessionTest, AResponseFromAnotherConnectionIsIgnored) {
    // The real answer is held back for 800 ms, which leaves time to slip in another one before it.
    start({{"response_delay_ms", {{"CreateSession", 800}}}});
    auto opening = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    ASSERT_TRUE(eventually([&] { return !bus_->journal()["requests"].empty(); }));
    auto journal = bus_->journal();
    // The request's path and the program's own bus name make the signal look right in everything
    // but its sender.
    std::string path = journal["requests"][0]["path"];
    std::string program = journal["senders"][0];
    // Another connection answers "cancelled" first, straight at the program.
    g_dbus_connection_emit_signal(
        bus_->connection(), program.c_str(), path.c_str(), "org.freedesktop.portal.Request",
        "Response",
        g_variant_new("(u@a{sv})", 1u, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr);
    // Sends the signal out now instead of leaving it in the queue, so that it arrives ahead of the
    // real answer.
    g_dbus_connection_flush_sync(bus_->connection(), nullptr, nullptr);
    auto opened = opening.get();
    // Had the program believed it, response 1 would have ended the opening as a refusal.
    EXPECT_TRUE(opened) << opened.error();
}

TEST_F(PortalSessionTest, RegistrationComesFirstAndOnceWithoutARegistryItIsLoggedOnce) {
    start();
    ASSERT_TRUE(ensure_portal_session(app_));
    auto journal = bus_->journal();
    EXPECT_EQ(journal["registers"], 1);
    EXPECT_EQ(journal["register_ids"][0], "io.lumova.desktop");
    // The very first call in the journal, ahead of the session's own calls.
    EXPECT_EQ(journal["calls"][0]["member"], "Register");
    EXPECT_EQ(log_count("Enregistrement auprès des portails impossible"), 0);
}

TEST_F(PortalSessionTest, APortalWithoutRegistryLogsOnceAndStillOpens) {
    start({{"missing", {"org.freedesktop.host.portal.Registry"}}});
    auto first = ensure_portal_session(app_);
    ASSERT_TRUE(first);
    // Closing the session forces a second opening, which is where a repeated log line would
    // appear.
    bus_->close_session("remote");
    ASSERT_TRUE(eventually([&] { return (*first)->is_closed(); }));
    ASSERT_TRUE(ensure_portal_session(app_));
    // Two openings and one line; both also succeed, so the registration is not required for a
    // session.
    EXPECT_EQ(log_count("Enregistrement auprès des portails impossible : "), 1);
}

TEST_F(PortalSessionTest, InsideASandboxNothingIsRegistered) {
    start();
    std::ofstream(root_ / "cgroup") << "0::/user.slice/snap.example.example-1234.scope\n";
    // Replaces the paths given by SetUp and has to come before the first opening, which is when
    // the program would register. The flatpak file is still absent, so the cgroup line alone marks
    // the sandbox.
    set_sandbox_files({root_ / "no-flatpak-info", root_ / "cgroup"});
    ASSERT_TRUE(ensure_portal_session(app_));
    EXPECT_EQ(bus_->journal()["registers"], 0);
}

TEST_F(PortalSessionTest, APortalLeavingTheBusDuringTheDialogEndsTheWait) {
    // The dialog would last ten minutes, so an opening that ends within the ten seconds allowed
    // below was ended by the portal's departure and not by an answer.
    start({{"dialog_delay_ms", 600000}});
    auto opening = std::async(std::launch::async, [&] { return ensure_portal_session(app_); });
    ASSERT_TRUE(eventually([&] { return count_calls(bus_->journal(), "Start") == 1; }));
    bus_->stop_portal();
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = opening.get();
    ASSERT_FALSE(result);
    // A message of its own, distinct from the one for an answer that comes too late.
    EXPECT_EQ(result.error(), "Accès au clavier refusé : le portail a quitté le bus");
}

TEST_F(PortalSessionTest, AResponseThatNeverComesEndsTheOpeningAfterTenSeconds) {
    // The portal stays on the bus and takes the call but never sends its response, so only the
    // program's own time limit can end the wait.
    start({{"no_response", {"SelectDevices"}}});
    auto result = ensure_portal_session(app_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Accès au clavier refusé : le portail n'a pas répondu à temps");
}

// The fake's scripted application, as the selection capture and the paste will use it.
TEST_F(PortalSessionTest, TheFakeApplicationCopiesOnCtrlCAndPastesThroughASelectionTransfer) {
    start({{"copy", {{"text", "la sélection"}, {"html", "<b>la</b>"}}}});
    auto session = ensure_portal_session(app_);
    ASSERT_TRUE(session);
    auto client = (*session)->client;
    const std::string path = (*session)->session;
    std::promise<std::vector<std::string>> owner_changed;
    auto owner = client->subscribe(
        "", clipboard_interface, "SelectionOwnerChanged",
        [&owner_changed, done = std::make_shared<bool>(false)](GVariant* p) {
            // A promise accepts one value and a second set_value would throw, so later changes of
            // owner are ignored. The flag is behind a shared pointer because the lambda cannot
            // change its plain captures.
            if (*done) return;
            *done = true;
            GVariant* opts = g_variant_get_child_value(p, 1);
            std::vector<std::string> types;
            GVariant* list = g_variant_lookup_value(opts, "mime_types", G_VARIANT_TYPE("as"));
            gsize n = 0;
            // Only the array is new; the strings still belong to list. They are copied before list
            // is released, and the array is freed with g_free.
            const gchar** v = g_variant_get_strv(list, &n);
            for (gsize i = 0; i < n; ++i) types.emplace_back(v[i]);
            g_free(v);
            g_variant_unref(list);
            g_variant_unref(opts);
            owner_changed.set_value(types);
        });
    ASSERT_TRUE(owner);
    // Sent after the subscription, so the change of owner it causes cannot be missed.
    ASSERT_TRUE(send_ctrl_key(**session, keysym_c));
    auto seen = owner_changed.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"text/plain;charset=utf-8", "text/html"}));
    // The reply holds only an index into the descriptors passed along with it; the descriptor
    // itself arrives in fds, and the test has to close it.
    Fds fds;
    auto read = client->call_fds(clipboard_interface, "SelectionRead",
                                 g_variant_new("(os)", path.c_str(), "text/plain;charset=utf-8"),
                                 "(h)", {}, &fds);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(fds.fds.size(), 1u);
    std::string text;
    char buf[256];
    // Reads until the writer closes its end (0) or an error (-1).
    for (ssize_t n; (n = ::read(fds.fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(fds.fds[0]);
    EXPECT_EQ(text, "la sélection");

    // We offer a text; the application pastes it.
    GVariantBuilder mimes;
    g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&mimes, "s", "text/plain;charset=utf-8");
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "mime_types", g_variant_builder_end(&mimes));
    // g_variant_new ends the builder it is given for a{sv}, so opts is neither ended nor cleared
    // by hand.
    ASSERT_TRUE(client->call(clipboard_interface, "SetSelection",
                             g_variant_new("(oa{sv})", path.c_str(), &opts), "()"));
    auto transfer = client->subscribe(
        "", clipboard_interface, "SelectionTransfer", [client, path](GVariant* p) {
            const gchar *session = nullptr, *mime = nullptr;
            guint32 serial = 0;
            // The & formats lend pointers into p, valid only as long as p is. The thread below
            // therefore takes the path and the serial by value and not these two strings.
            g_variant_get(p, "(&o&su)", &session, &mime, &serial);
            // Both calls wait for a reply, so they run on a thread of their own and leave the
            // signal handler free.
            std::thread([client, path, serial] {
                Fds out;
                auto w =
                    client->call_fds(clipboard_interface, "SelectionWrite",
                                     g_variant_new("(ou)", path.c_str(), serial), "(h)", {}, &out);
                // Nine bytes for eight letters, since é takes two in UTF-8. A short write is
                // reported to the portal as a failure.
                bool ok = w && out.fds.size() == 1 && ::write(out.fds[0], "résultat", 9) == 9;
                // Closed before the transfer is declared done, because the reader sees the end of
                // the text only when the write end is closed.
                for (int fd : out.fds) ::close(fd);
                (void)client->call(clipboard_interface, "SelectionWriteDone",
                                   g_variant_new("(oub)", path.c_str(), serial, ok), "()");
            }).detach();
        });
    ASSERT_TRUE(transfer);
    EXPECT_EQ(bus_->paste("text/plain;charset=utf-8"), std::optional<std::string>("résultat"));
    auto journal = bus_->journal();
    ASSERT_EQ(journal["transfers"].size(), 1u);
    EXPECT_EQ(journal["transfers"][0]["bytes"], "résultat");
    EXPECT_EQ(journal["transfers"][0]["done"], true);
    EXPECT_EQ(journal["transfers"][0]["success"], true);
    client->unsubscribe(*owner);
    client->unsubscribe(*transfer);
}
