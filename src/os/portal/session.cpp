/*
 * Opens, shares and replaces the process's keyboard-access session, and sends key events through
 * it. ensure_portal_session lets one caller at a time run open_remote_desktop_session, which goes
 * through registration, session creation, device selection, the clipboard request and the start in
 * that order. The result goes into the slot, where later callers and looks find it until its
 * shared closed flag is set by the portal's signal or by another holder. Key sequences use a
 * separate lock, so a slow opening does not hold up typing on a session already in hand.
 */
#include "os/portal/session.hpp"

#include <condition_variable>
#include <vector>

#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "os/portal/registry.hpp"
#include "settings/settings.hpp"
#include "shell/json_store.hpp"
#include "util/runtime.hpp"

namespace lumova::os::portal {

namespace {

using Look = std::function<void(std::shared_ptr<PortalSession>)>;

// The slot: a short mutex over the session, the opening flag and the looks queued during an
// opening. The opener holds the flag, not the mutex, across the opening (dialog included).
struct Slot {
    // Guards every other field of the slot; cv waits on it for opening to fall back to false.
    std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<PortalSession> session;
    bool opening = false;
    std::vector<Look> queued;
};

Slot& slot() {
    static Slot s;
    return s;
}

std::mutex& keyboard_mutex() {
    static std::mutex m;
    return m;
}

// Returns a floating reference that the "@a{sv}" in g_variant_new consumes, so each call needs a
// newly built one.
GVariant* empty_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void watch_portal_session_closed(const std::shared_ptr<PortalSession>& session) {
    struct Watch {
        std::shared_ptr<std::atomic<bool>> closed;
        std::atomic<bool> fired{false};
        std::atomic<unsigned> id{0};
        std::weak_ptr<PortalClient> client;
    };
    // Shared with the callback because the subscription id is known only once subscribe has
    // returned, after the callback was built.
    auto watch = std::make_shared<Watch>();
    watch->closed = session->closed;
    watch->client = session->client;
    // The callback keeps only the flag, not the session: the connection must not hold itself.
    auto id = session->client->subscribe(
        session->session, session_interface, "Closed", [watch](GVariant* params) {
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(a{sv})"))) return;
            // exchange lets only the first signal through, so the closing is logged and
            // unsubscribed once.
            if (watch->fired.exchange(true)) return;
            log::log_line(
                "accès au clavier : session fermée par le bureau, rouverte au prochain besoin");
            // From here usable() rejects the session, and the next ensure_portal_session opens
            // another.
            watch->closed->store(true);
            // The client stores this callback, so a strong pointer back to it would form a cycle
            // and keep both alive.
            if (auto c = watch->client.lock()) c->unsubscribe(watch->id.load());
        });
    if (id) watch->id = *id;
}

std::expected<std::shared_ptr<PortalSession>, std::string> open_remote_desktop_session(
    shell::App& app) {
    // Must precede the version reads below: they are portal calls on the same connection, and the
    // first call fixes its identity.
    register_host_app();
    auto client_or = portal_client();
    if (!client_or) return std::unexpected(client_or.error());
    auto client = *client_or;
    // Both interfaces are probed before anything is created, so a portal lacking one fails here
    // without showing a dialog.
    auto rd_version = client->version(remote_desktop_interface);
    if (!rd_version) return std::unexpected(rd_version.error());
    auto cb_version = client->version(clipboard_interface);
    if (!cb_version) return std::unexpected(cb_version.error());

    auto created = client->create_session(remote_desktop_interface);
    if (!created) return std::unexpected(created.error());
    const std::string session_path = *created;

    // The stored token: only a UUID-shaped string is sent, since a portal refuses any other
    // restore token and one bad value would then break every opening.
    std::shared_ptr<shell::JsonStore> store;
    // Stays empty when the store cannot be opened or holds no usable token; the opening then goes
    // on without restore_token.
    std::optional<std::string> token;
    if (auto opened = shell::open_store(settings::settings_path())) {
        store = *opened;
        if (auto stored = store->get(restore_token_key)) {
            if (stored->is_string() && is_uuid_shaped(stored->get<std::string>())) {
                token = stored->get<std::string>();
            } else {
                // Removed and saved at once, so the next opening does not meet the same bad value.
                store->remove(restore_token_key);
                (void)store->save();
                log::log_line("accès au clavier : jeton de reprise illisible, supprimé");
            }
        }
    }

    auto selected = client->call_request(
        remote_desktop_interface, "SelectDevices", [&](const std::string& handle_token) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "handle_token", string_variant(handle_token));
            g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(1));
            if (token) g_variant_builder_add(&b, "{sv}", "restore_token", string_variant(*token));
            g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(2));
            // Passing &b for "a{sv}" ends the builder and takes its contents, so it needs no
            // separate clearing.
            return g_variant_new("(oa{sv})", session_path.c_str(), &b);
        });
    if (!selected) return std::unexpected(selected.error());

    // Has to come before Start, since the portal takes clipboard requests only for a session not
    // yet started.
    auto clipboard =
        client->call(clipboard_interface, "RequestClipboard",
                     g_variant_new("(o@a{sv})", session_path.c_str(), empty_options()), "()");
    if (!clipboard) return std::unexpected(clipboard.error());

    auto started = client->call_request(
        remote_desktop_interface, "Start",
        [&](const std::string& handle_token) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "handle_token", string_variant(handle_token));
            return g_variant_new("(osa{sv})", session_path.c_str(), "", &b);
        },
        response_wait_dialog);
    if (!started) return std::unexpected(started.error());

    if (store) {
        const char* new_token = nullptr;
        // "&s" lends a pointer into the results, valid while `started` lives, hence the copy into
        // a std::string. Without a token in the results, the stored one is left as it was.
        if (g_variant_lookup(started->get(), "restore_token", "&s", &new_token)) {
            store->set(restore_token_key, std::string(new_token));
            (void)store->save();
        }
    }

    auto session = std::make_shared<PortalSession>();
    session->client = client;
    session->remote_desktop_version = *rd_version;
    session->clipboard_version = *cb_version;
    session->session = session_path;
    // The offer and the closed flag are shared with the selection transfer started below, so both
    // sides see the same text and the same closing.
    session->offer = std::make_shared<ClipboardOffer>();
    session->closed = std::make_shared<std::atomic<bool>>(false);

    auto second = client->version(clipboard_interface);
    if (!second) return std::unexpected(second.error());
    // An App over no shell (a unit test's) manages nothing.
    if (auto hooks = app.state<const SessionHooks>(); hooks && hooks->start_selection_transfer)
        hooks->start_selection_transfer(ClipboardProxy{client, *second}, session_path,
                                        session->offer, session->closed);
    return session;
}

// Folds "no session" and "closed session" into null, so callers test one thing. The slot's pointer
// must be read under its mutex.
std::shared_ptr<PortalSession> usable(const std::shared_ptr<PortalSession>& s) {
    return s && !s->is_closed() ? s : nullptr;
}

}  // namespace

std::expected<std::shared_ptr<PortalSession>, std::string> ensure_portal_session(shell::App& app) {
    auto& s = slot();
    std::unique_lock lock(s.mutex);
    // Rechecks after every wake-up, spurious ones included. If the opening waited for has failed,
    // there is no session and no opener, so one of the waiters leaves the loop and tries for
    // itself.
    while (true) {
        if (auto open = usable(s.session)) return open;
        if (!s.opening) break;
        s.cv.wait(lock);
    }
    s.opening = true;
    // Released for the whole opening, which may wait on the user's dialog; look_portal_session can
    // then still queue and return.
    lock.unlock();
    std::expected<std::shared_ptr<PortalSession>, std::string> opened =
        std::unexpected(std::string("erreur inconnue"));
    // An exception escaping here would leave opening true and every waiter blocked, so it is
    // turned into an ordinary error.
    try {
        opened = open_remote_desktop_session(app);
    } catch (const std::exception& e) {
        opened = std::unexpected(std::string(e.what()));
    }
    lock.lock();
    if (opened) {
        watch_portal_session_closed(*opened);
        s.session = *opened;  // the closed session it replaces goes with its last holder
    }
    s.opening = false;
    // Taken under the same lock that clears opening: a look arriving later sees no opening and
    // runs directly, so none is stranded in the queue.
    auto looks = std::move(s.queued);
    s.queued.clear();
    // Null after a failed opening, so queued looks are still answered.
    auto current = usable(s.session);
    s.cv.notify_all();
    lock.unlock();
    for (auto& look : looks) {
        util::spawn_blocking_detached([look = std::move(look), current] { look(current); });
    }
    if (!opened) {
        return std::unexpected(i18n::translate_with_args("Accès au clavier refusé : {error}",
                                                         {{"error", opened.error()}}));
    }
    return *opened;
}

void look_portal_session(std::function<void(std::shared_ptr<PortalSession>)> fn) {
    auto& s = slot();
    std::unique_lock lock(s.mutex);
    if (s.opening) {
        s.queued.push_back(std::move(fn));
        return;
    }
    auto current = usable(s.session);
    // Unlocked before fn runs, so fn may itself use the slot without deadlocking.
    lock.unlock();
    fn(current);
}

// The mutex is not recursive: a caller holding this lock must not call send_ctrl_key, which takes
// it too.
std::unique_lock<std::mutex> lock_keyboard() { return std::unique_lock(keyboard_mutex()); }

std::expected<void, std::string> notify_keysym(const PortalSession& session, std::int32_t keysym,
                                               std::uint32_t state) {
    auto reply = session.client->call(
        remote_desktop_interface, "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", session.session.c_str(), empty_options(), keysym, state),
        "()");
    if (!reply) return std::unexpected(reply.error());
    return {};
}

std::expected<void, std::string> notify_keysyms(
    const PortalSession& session,
    const std::vector<std::pair<std::int32_t, std::uint32_t>>& events) {
    // Also keeps back() below valid.
    if (events.empty()) return {};
    // With three events, 0 and 1 go through send and 2 through notify_keysym. The connection keeps
    // their order, so the last reply comes after the earlier events. Only the last event's failure
    // is reported.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        session.client->send(remote_desktop_interface, "NotifyKeyboardKeysym",
                             g_variant_new("(o@a{sv}iu)", session.session.c_str(), empty_options(),
                                           events[i].first, events[i].second));
    return notify_keysym(session, events.back().first, events.back().second);
}

std::expected<void, KeyFailure> send_ctrl_key(const PortalSession& session, std::int32_t keysym) {
    auto lock = lock_keyboard();
    // For keysym_c this gives 0xFFE3 down, 0x63 down, 0x63 up, 0xFFE3 up.
    const std::pair<std::int32_t, std::uint32_t> events[] = {
        {keysym_control_l, 1}, {keysym, 1}, {keysym, 0}, {keysym_control_l, 0}};
    int step = 0;
    for (auto [key, state] : events) {
        ++step;
        // Each reply is awaited, unlike in notify_keysyms, so step names the exact event refused:
        // 3 means the key's release failed after two accepted events.
        if (auto sent = notify_keysym(session, key, state); !sent) {
            return std::unexpected(KeyFailure{step, sent.error()});
        }
    }
    return {};
}

bool is_uuid_shaped(std::string_view token) {
    // 32 hexadecimal digits plus 4 hyphens.
    if (token.size() != 36) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        // Groups of 8, 4, 4, 4 and 12 put the hyphens at 8, 8+1+4=13, 18 and 23. Either letter
        // case passes, and the UUID's version digit is not looked at.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Drops only the slot's reference: callers already holding the session keep it. Queued looks are
// discarded without being run.
void reset_portal_session() {
    std::lock_guard lock(slot().mutex);
    slot().session.reset();
    slot().queued.clear();
}

}  // namespace lumova::os::portal
