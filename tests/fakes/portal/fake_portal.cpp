// lumova-fake-portal: a stand-in for the desktop portal service on a private session bus. It owns
// org.freedesktop.portal.Desktop and answers as a portal does (Response after the reply, a
// string session_handle, UUID restore tokens, out-of-order calls refused), with a scripted
// focused application and faults set through io.lumova.FakePortal (see tests/fakes/README.md).
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "x_desktop.hpp"

namespace {

using nlohmann::json;

// Runs a GLib main loop that serves the portal interfaces on one bus object and a test control
// interface on another. portal_method journals a call, checks it against the caller's Session and
// answers it directly or through answer_request, whose timers send the reply first and the
// Response signal later. control_method merges keys into script, makes the desktop side act and
// hands out journal. A remote session needs SelectDevices and then Start before keys are accepted,
// and RequestClipboard before Start if it wants the clipboard. Clipboard bytes travel through
// pipes; those a session supplies are tracked as a Transfer under a serial, filled by reader
// threads under transfer_mutex.
constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";
constexpr const char* kRemote = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr std::uint32_t kControlL = 0xFFE3;

const char* kInterfacesXml =
#include "interfaces.xml.inc"
    ;
const char* kSessionXml =
#include "session.xml.inc"
    ;
const char* kControlXml =
#include "control.xml.inc"
    ;

// Stays in sessions after it is closed; closed then makes own_session refuse it and the signal
// loops skip it. Code that walks sessions therefore has to test closed itself.
struct Session {
    std::string path;
    // Unique bus name of the creator. Only this caller may use the session, and signals about it
    // go to this name alone.
    std::string sender;
    std::string kind;  // "remote" or "shortcuts"
    // SelectDevices sets selected, RequestClipboard sets clipboard, and a granted Start sets
    // started once its Response is due. Either side can set closed, and nothing clears it.
    bool selected = false, clipboard = false, started = false, closed = false;
    // The token the client presented in SelectDevices, not the new one that Start hands out.
    std::optional<std::string> restore_token;
    unsigned registration = 0;
    bool owner = false;  // we own the clipboard through SetSelection
    std::vector<std::string> offered;
};

// One delivery of clipboard content from the owner session. SelectionWrite and SelectionWriteDone
// find it by serial. A paste collects its data in bytes; a forwarded read leaves bytes empty, as
// the data goes straight from the owner to the reading client.
struct Transfer {
    std::string mime;
    std::string bytes;
    // done and success come from the client's SelectionWriteDone, while reader_finished comes from
    // the thread draining the pipe. The two can arrive in either order.
    bool done = false, success = false, reader_finished = false;
    GDBusMethodInvocation* paste = nullptr;  // the Paste call waiting for this transfer
    // -1 means no forwarding, 0 or more is a pipe end still to be handed out, and -2 marks one
    // already given to the owner, which SelectionWriteDone uses to skip recording.
    int forward_fd = -1;  // a read of a session's own offer: the owner writes straight to it
    // X mode: an X client's request for our offer, answered once the bytes are in.
    std::function<void(std::optional<std::string>)> x_answer;
};

GDBusConnection* bus = nullptr;
GDBusNodeInfo* interfaces = nullptr;
GDBusNodeInfo* session_node = nullptr;
GDBusNodeInfo* control_node = nullptr;
// Looked up when a behaviour is needed, so a Script call affects later steps, including some
// already waiting on a timer.
json script = json::object();
json journal = {{"calls", json::array()},        {"registers", 0},
                {"register_ids", json::array()}, {"dialogs", 0},
                {"keys", json::array()},         {"select_devices", json::array()},
                {"bind", json::array()},         {"closed_sessions", json::array()},
                {"selections", json::array()},   {"reads", json::array()},
                {"transfers", json::array()},    {"senders", json::array()},
                {"requests", json::array()}};
// Shared pointers, because a response waiting on a timer keeps using its session.
std::map<std::string, std::shared_ptr<Session>> sessions;
// Tokens given out by Start in this run. None is removed, so each can be presented again and older
// ones stay valid after a new one is issued.
std::set<std::string> issued_tokens;
std::set<std::string> senders_called;  // senders that made any portal call
std::set<std::string> registered;
// Counts the key calls made on started sessions, for fail_key_call. A Script call carrying that
// key sets it back to 0.
int key_calls = 0;
// Follows the left Control key from the key calls. In X mode it is not updated, as the keys go to
// the X side instead.
bool ctrl_down = false;
// Decides where SelectionRead gets its data: from the application when true, from the owner
// session when false.
bool app_owns_clipboard = false;
// What the application holds when it owns the clipboard without a scripted copy (`held`, `reown`).
std::optional<std::string> held_text;
// Pastes and forwarded reads draw from the same counter, so a serial identifies one entry of
// transfers.
std::uint32_t next_serial = 1;
// Guards transfers, and the bytes and reader_finished of its entries, against the reader threads.
// It is not recursive.
std::mutex transfer_mutex;
std::map<std::uint32_t, std::shared_ptr<Transfer>> transfers;
std::vector<int>
    held_fds;  // descriptors kept open on purpose (mute owner, readers that never drain)

// An interface listed here is treated as absent for both method calls and property reads.
bool missing(const std::string& interface) {
    auto m = script.find("missing");
    if (m == script.end() || !m->is_array()) return false;
    for (auto& v : *m) {
        if (v.is_string() && v.get<std::string>() == interface) return true;
    }
    return false;
}

// The key may hold one number for all members or an object by member. With {"Start": 200}, Start
// gets 200 and other members get the fallback; a value that is not an integer gives the fallback
// too.
int script_int(const char* key, const std::string& member, int fallback) {
    auto m = script.find(key);
    if (m == script.end()) return fallback;
    if (m->is_number_integer()) return m->get<int>();
    if (m->is_object() && m->contains(member) && (*m)[member].is_number_integer()) {
        return (*m)[member].get<int>();
    }
    return fallback;
}

bool script_has(const char* key, const std::string& member) {
    auto m = script.find(key);
    if (m == script.end() || !m->is_array()) return false;
    for (auto& v : *m) {
        if (v.is_string() && v.get<std::string>() == member) return true;
    }
    return false;
}

// Makes a bus name fit for an object path, where dots and colons are not allowed: ":1.42" becomes
// "1_42".
std::string sender_element(std::string s) {
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (auto& c : s) {
        if (c == '.') c = '_';
    }
    return s;
}

// Gives only the shape that uuid_shaped checks, 8-4-4-4-12 hex digits with dashes at 8, 13, 18 and
// 23; no version digit is set.
std::string random_uuid() {
    static const char* hex = "0123456789abcdef";
    std::string u;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            u += '-';
        } else {
            u += hex[g_random_int_range(0, 16)];
        }
    }
    return u;
}

// Checks length, dash positions and hex digits of either case. Whether the token was ever issued
// is decided later, in Start.
bool uuid_shaped(const std::string& t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
        } else if (!g_ascii_isxdigit(t[i])) {
            return false;
        }
    }
    return true;
}

// Runs fn once from the main loop. Even with a delay of 0 the caller finishes first, since the
// timer fires only when control is back in the loop. A negative delay counts as 0.
void after(int ms, std::function<void()> fn) {
    auto* f = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms < 0 ? 0 : ms),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source triggers the destroy callback below, which frees the function
            // object.
            return G_SOURCE_REMOVE;
        },
        f, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Goes to one receiver, not to the whole bus. A freshly built params is floating, and the call
// takes it over, so callers must not unref it.
void emit(const std::string& destination, const std::string& path, const char* interface,
          const char* member, GVariant* params) {
    g_dbus_connection_emit_signal(bus, destination.c_str(), path.c_str(), interface, member, params,
                                  nullptr);
}

// Uses up the invocation: after this the caller has to return without sending another reply.
void fail(GDBusMethodInvocation* inv, const char* name, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(inv, name, message.c_str());
}

// "&s" borrows from the dictionary, so the text is copied and may outlive it. A value of another
// type counts as absent.
std::optional<std::string> lookup_string(GVariant* dict, const char* key) {
    const gchar* s = nullptr;
    if (g_variant_lookup(dict, key, "&s", &s)) return std::string(s);
    return std::nullopt;
}

std::optional<std::uint32_t> lookup_u(GVariant* dict, const char* key) {
    guint32 v = 0;
    if (g_variant_lookup(dict, key, "u", &v)) return v;
    return std::nullopt;
}

void session_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                    const gchar* method, GVariant*, GDBusMethodInvocation* inv, gpointer) {
    auto it = sessions.find(path);
    // Only the creator may close a session; another caller, an unknown path or another method gets
    // AccessDenied. A repeated Close succeeds and is journaled again.
    if (std::string(method) == "Close" && it != sessions.end() && it->second->sender == sender) {
        it->second->closed = true;
        journal["closed_sessions"].push_back({{"path", path}, {"by", "client"}});
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    fail(inv, "org.freedesktop.DBus.Error.AccessDenied", "not your session");
}

GVariant* session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GError**, gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable session_vtable{session_method, session_property, nullptr, {}};

// The path follows from the sender and the token, so a client can work it out before the answer
// arrives. The object is registered on the bus so that the client can call Close on that path.
std::shared_ptr<Session> new_session(const std::string& sender, const std::string& token,
                                     const std::string& kind) {
    auto s = std::make_shared<Session>();
    s->path = std::string(kPath) + "/session/" + sender_element(sender) + "/" + token;
    s->sender = sender;
    s->kind = kind;
    s->registration =
        g_dbus_connection_register_object(bus, s->path.c_str(), session_node->interfaces[0],
                                          &session_vtable, nullptr, nullptr, nullptr);
    sessions[s->path] = s;
    return s;
}

// Replies with the request path, then sends Response once the reply is out (as a portal does),
// after the scripted delays.
void answer_request(GDBusMethodInvocation* inv, const std::string& member,
                    const std::string& sender, GVariant* options,
                    std::function<std::pair<std::uint32_t, GVariant*>()> response,
                    int extra_delay_ms = 0) {
    // A client that gives a token can compute the request path and subscribe to Response before
    // calling: sender ":1.42" with token "abc" leads to
    // /org/freedesktop/portal/desktop/request/1_42/abc. Without a token the path is random and
    // known only from the reply.
    auto token =
        lookup_string(options, "handle_token").value_or("t" + std::to_string(g_random_int()));
    auto request = std::string(kPath) + "/request/" + sender_element(sender) + "/" + token;
    int reply_delay = script_int("reply_delay_ms", member, 0);
    // Counted from the reply, not from the call: with a reply delay of 100 and a response delay of
    // 50, Response leaves about 150 ms after the call.
    int response_delay = script_int("response_delay_ms", member, 0) + extra_delay_ms;
    bool silent = script_has("no_response", member);
    journal["requests"].push_back({{"member", member}, {"path", request}});
    // Keeps the invocation alive until the timer has replied; the matching unref follows the
    // reply.
    g_object_ref(inv);
    after(reply_delay, [inv, request, sender, response, response_delay, silent] {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
        g_object_unref(inv);
        // The client still gets the request path, but no Response ever follows, and since
        // response() is not run, its effects on the session do not happen either.
        if (silent) return;
        after(response_delay, [request, sender, response] {
            // Evaluated only now, so state changes made in response(), such as Start setting
            // started, take effect together with the signal and not at the time of the call.
            auto [code, results] = response();
            emit(sender, request, kRequest, "Response", g_variant_new("(u@a{sv})", code, results));
        });
    });
}

// Builds a new floating value each time, which the message it is put into takes over. Sharing one
// instance would break that.
GVariant* empty_dict() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// The code sent in Response: 0 for granted, 1 for cancelled, 2 for ended otherwise. An unknown
// word in the script counts as granted.
std::uint32_t dialog_code() {
    auto d = script.value("dialog", std::string("grant"));
    if (d == "cancel") return 1;
    if (d == "other") return 2;
    return 0;
}

// On nullptr the error has already been sent, so the caller only frees its own values and returns.
// An unknown path, another client's session, the wrong kind and a closed session all give the same
// NotFound.
std::shared_ptr<Session> own_session(GDBusMethodInvocation* inv, const char* sender,
                                     const char* path, const std::string& kind) {
    auto it = sessions.find(path);
    if (it == sessions.end() || it->second->sender != sender || it->second->kind != kind ||
        it->second->closed) {
        fail(inv, "org.freedesktop.portal.Error.NotFound", "no such session");
        return nullptr;
    }
    return it->second;
}

// Takes over fd. A pipe holds a limited amount, so writing a long text on the main loop could
// block it until the client reads; a thread waits instead. Closing the descriptor is what tells
// the reader that the data is complete.
void write_all_then_close(int fd, std::string bytes) {
    std::thread([fd, bytes] {
        std::size_t off = 0;
        while (off < bytes.size()) {
            // May write only a part, so the loop goes on from off until everything is written or
            // an error ends it.
            auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }).detach();
}

// Answers whoever waits for the transfer: an X client, a Paste call, or nobody when the paste came
// from a key press.
void finish_paste(const std::shared_ptr<Transfer>& t) {
    if (t->x_answer) {
        // Moved out and cleared before the call, so the answer is given at most once.
        auto answer = std::move(t->x_answer);
        t->x_answer = nullptr;
        if (t->success) {
            answer(t->bytes);
        } else {
            answer(std::nullopt);
        }
    }
    if (!t->paste) return;
    // Unlike the X answer, which turns a failure into an empty optional, Paste returns the bytes
    // collected so far even when the client reported no success.
    g_dbus_method_invocation_return_value(t->paste, g_variant_new("(s)", t->bytes.c_str()));
    // Drops the reference that control_method took when it left the call open.
    g_object_unref(t->paste);
    t->paste = nullptr;
}

// The caller must hold transfer_mutex, because a reader thread may still be adding to bytes.
void record_transfer(std::uint32_t serial, const std::shared_ptr<Transfer>& t) {
    journal["transfers"].push_back({{"serial", serial},
                                    {"mime", t->mime},
                                    {"bytes", t->bytes},
                                    {"done", t->done},
                                    {"success", t->success}});
}

// The scripted application copies (after a delay, or never).
void scripted_copy() {
    auto copy = script.value("copy", json::object());
    // The sessions then hear nothing, as when the key press copies no selection.
    if (copy.value("never", false)) return;
    after(copy.value("delay_ms", 0), [] {
        app_owns_clipboard = true;
        // Any text held from before is dropped, so SelectionRead serves the script's copy entry.
        held_text.reset();
        for (auto& [path, s] : sessions) {
            if (s->kind != "remote" || !s->clipboard || s->closed) continue;
            s->owner = false;
            GVariantBuilder mimes;
            g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
            // Read again when the timer fires, so a Script call made during the delay decides what
            // is offered. The text type is announced in any case, HTML only when the script has
            // it.
            auto copy2 = script.value("copy", json::object());
            g_variant_builder_add(&mimes, "s", "text/plain;charset=utf-8");
            if (copy2.contains("html")) g_variant_builder_add(&mimes, "s", "text/html");
            GVariantBuilder opts;
            g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&opts, "{sv}", "mime_types", g_variant_builder_end(&mimes));
            g_variant_builder_add(&opts, "{sv}", "session_is_owner", g_variant_new_boolean(FALSE));
            emit(s->sender, kPath, kClipboard, "SelectionOwnerChanged",
                 g_variant_new("(oa{sv})", path.c_str(), &opts));
        }
    });
}

// Every clipboard session hears that another program owns the clipboard now.
void announce_foreign_owner() {
    for (auto& [path, s] : sessions) {
        if (s->kind != "remote" || !s->clipboard || s->closed) continue;
        // request_transfer looks for this flag, so a session that lost the clipboard is no longer
        // asked for content.
        s->owner = false;
        GVariantBuilder mimes;
        g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&mimes, "s", "text/plain;charset=utf-8");
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&opts, "{sv}", "mime_types", g_variant_builder_end(&mimes));
        g_variant_builder_add(&opts, "{sv}", "session_is_owner", g_variant_new_boolean(FALSE));
        emit(s->sender, kPath, kClipboard, "SelectionOwnerChanged",
             g_variant_new("(oa{sv})", path.c_str(), &opts));
    }
}

// The application takes the clipboard with a text of its own (a user's copy, a manager).
void take_clipboard(std::string text) {
    // From now on SelectionRead is served from held_text, until a scripted copy clears it or a
    // session calls SetSelection.
    app_owns_clipboard = true;
    held_text = std::move(text);
    announce_foreign_owner();
}

// X mode (script key `x`): the focused application is a real X client.
bool x_mode() { return script.value("x", false); }

// An X client copied: sessions hear of a new owner, as with the scripted copy.
void x_foreign_owner() {
    app_owns_clipboard = true;
    held_text.reset();
    announce_foreign_owner();
}

// Asks the owner session for its content in `t->mime`; false without an owner.
bool request_transfer(const std::shared_ptr<Transfer>& t) {
    for (auto& [path, s] : sessions) {
        // SetSelection clears the flag on all sessions before setting one, so at most one session
        // can match.
        if (s->kind != "remote" || !s->owner || s->closed) continue;
        auto serial = next_serial++;
        {
            std::lock_guard lock(transfer_mutex);
            // Stored before the signal goes out, so the SelectionWrite that answers it finds its
            // serial.
            transfers[serial] = t;
        }
        emit(s->sender, kPath, kClipboard, "SelectionTransfer",
             g_variant_new("(osu)", path.c_str(), t->mime.c_str(), serial));
        return true;
    }
    return false;
}

// An X client pastes our offer: a transfer from the owner session, its bytes to the client.
bool x_serve(const std::string& mime, std::function<void(std::optional<std::string>)> answer) {
    // A false result means that no session owns the clipboard; the transfer is then dropped and
    // answer is never called.
    auto t = std::make_shared<Transfer>();
    t->mime = mime;
    t->x_answer = std::move(answer);
    return request_transfer(t);
}

bool x_open() { return fake_portal_x::open({.foreign_owner = x_foreign_owner, .serve = x_serve}); }

// The scripted application pastes: asks the owner session for its content.
bool scripted_paste(const std::string& mime, GDBusMethodInvocation* waiting) {
    // waiting may be null, and the outcome then shows only in the journal. On false the invocation
    // is left unanswered, so the caller has to reply.
    auto t = std::make_shared<Transfer>();
    t->mime = mime;
    t->paste = waiting;
    return request_transfer(t);
}

void portal_method(GDBusConnection*, const gchar* sender_c, const gchar*, const gchar* iface_c,
                   const gchar* method_c, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    std::string sender = sender_c, iface = iface_c, method = method_c;
    // Comes before the bookkeeping, so a call to a missing interface is neither journaled nor
    // counted as the sender's first call.
    if (missing(iface)) {
        fail(inv, "org.freedesktop.DBus.Error.UnknownMethod", "No such interface " + iface);
        return;
    }
    journal["calls"].push_back({{"interface", iface}, {"member", method}, {"sender", sender}});
    // insert tells whether the name is new. A Register call is counted here as well, so it passes
    // the check below only when nothing came before it on that connection.
    bool first_call = senders_called.insert(sender).second;
    if (first_call) journal["senders"].push_back(sender);

    if (iface == kRegistry) {
        // An application identity is tied to a connection at its first call, once.
        if (!first_call || registered.count(sender)) {
            fail(inv, "org.freedesktop.portal.Error.Failed",
                 "Connection already associated with an application ID");
            return;
        }
        const gchar* id = nullptr;
        GVariant* opts = nullptr;
        // "&s" borrows from params, whereas "@a{sv}" hands over a reference that must be released.
        // The same holds for the other unpacking calls here, which is why their early returns
        // unref opts.
        g_variant_get(params, "(&s@a{sv})", &id, &opts);
        g_variant_unref(opts);
        registered.insert(sender);
        journal["registers"] = journal["registers"].get<int>() + 1;
        journal["register_ids"].push_back(id);
        g_object_ref(inv);
        after(script_int("reply_delay_ms", method, 0), [inv] {
            g_dbus_method_invocation_return_value(inv, nullptr);
            g_object_unref(inv);
        });
        return;
    }

    if ((iface == kRemote || iface == kShortcuts) && method == "CreateSession") {
        GVariant* opts = nullptr;
        g_variant_get(params, "(@a{sv})", &opts);
        auto token = lookup_string(opts, "session_handle_token")
                         .value_or("s" + std::to_string(g_random_int()));
        // The session exists from this moment, although its client learns the handle only through
        // Response.
        auto s = new_session(sender, token, iface == kRemote ? "remote" : "shortcuts");
        auto path = s->path;
        answer_request(inv, method, sender, opts, [path] {
            GVariantBuilder r;
            g_variant_builder_init(&r, G_VARIANT_TYPE("a{sv}"));
            // Sent as a string, as portals do (their interface says object path).
            g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
            return std::pair<std::uint32_t, GVariant*>(0, g_variant_builder_end(&r));
        });
        // Can be released already: answer_request reads the options before it returns and its
        // timers do not use them.
        g_variant_unref(opts);
        return;
    }

    if (iface == kRemote && method == "SelectDevices") {
        const gchar* path = nullptr;
        GVariant* opts = nullptr;
        g_variant_get(params, "(&o@a{sv})", &path, &opts);
        auto s = own_session(inv, sender_c, path, "remote");
        if (!s) {
            g_variant_unref(opts);
            return;
        }
        auto token = lookup_string(opts, "restore_token");
        json entry = {{"restore_token", token ? json(*token) : json(nullptr)},
                      {"types", lookup_u(opts, "types").value_or(0)},
                      {"persist_mode", lookup_u(opts, "persist_mode").value_or(0)}};
        // Recorded before the token is checked, so a refused token can still be seen in the
        // journal.
        journal["select_devices"].push_back(entry);
        // Only the shape matters here. A well-formed token that was never issued is accepted and
        // leads to a dialog in Start.
        if (token && !uuid_shaped(*token)) {
            g_variant_unref(opts);
            fail(inv, "org.freedesktop.portal.Error.InvalidArgument",
                 "Restore token is not a valid UUID string");
            return;
        }
        if (s->started) {
            g_variant_unref(opts);
            fail(inv, "org.freedesktop.portal.Error.Failed", "Session already started");
            return;
        }
        // May be called again before Start; the latest token, or its absence, replaces the earlier
        // one.
        s->selected = true;
        s->restore_token = token;
        answer_request(inv, method, sender, opts,
                       [] { return std::pair<std::uint32_t, GVariant*>(0, empty_dict()); });
        g_variant_unref(opts);
        return;
    }

    if (iface == kRemote && method == "Start") {
        const gchar *path = nullptr, *parent = nullptr;
        GVariant* opts = nullptr;
        g_variant_get(params, "(&o&s@a{sv})", &path, &parent, &opts);
        auto s = own_session(inv, sender_c, path, "remote");
        if (!s) {
            g_variant_unref(opts);
            return;
        }
        // Start needs a prior SelectDevices and works once per session.
        if (!s->selected || s->started) {
            g_variant_unref(opts);
            fail(inv, "org.freedesktop.portal.Error.Failed", "Invalid state");
            return;
        }
        // The dialog is skipped only for a token issued in this run. A first start has none and
        // counts a dialog; a later session presenting the token from that start does not.
        bool dialog = !(s->restore_token && issued_tokens.count(*s->restore_token));
        std::uint32_t code = 0;
        if (dialog) {
            journal["dialogs"] = journal["dialogs"].get<int>() + 1;
            // The user's choice is fixed at the time of the call, so changing the script during
            // the dialog delay does not alter it.
            code = dialog_code();
        }
        answer_request(
            inv, method, sender, opts,
            [s, code] {
                GVariantBuilder r;
                g_variant_builder_init(&r, G_VARIANT_TYPE("a{sv}"));
                // After a refusal the results stay empty and started stays false, so the client
                // may call Start on the same session again.
                if (code == 0) {
                    s->started = true;
                    auto token = random_uuid();
                    // Each granted start hands out a new token, including one that was itself
                    // restored from a token.
                    issued_tokens.insert(token);
                    g_variant_builder_add(&r, "{sv}", "devices", g_variant_new_uint32(1));
                    g_variant_builder_add(&r, "{sv}", "clipboard_enabled",
                                          g_variant_new_boolean(s->clipboard));
                    g_variant_builder_add(&r, "{sv}", "restore_token",
                                          g_variant_new_string(token.c_str()));
                }
                return std::pair<std::uint32_t, GVariant*>(code, g_variant_builder_end(&r));
            },
            dialog ? script.value("dialog_delay_ms", 0) : 0);
        g_variant_unref(opts);
        return;
    }

    if (iface == kRemote && method == "NotifyKeyboardKeysym") {
        const gchar* path = nullptr;
        GVariant* opts = nullptr;
        gint32 keysym = 0;
        guint32 state = 0;
        g_variant_get(params, "(&o@a{sv}iu)", &path, &opts, &keysym, &state);
        g_variant_unref(opts);
        auto s = own_session(inv, sender_c, path, "remote");
        if (!s) return;
        if (!s->started) {
            fail(inv, "org.freedesktop.portal.Error.Failed", "Session is not started");
            return;
        }
        // Counted and journaled before the scripted refusal, so the refused call appears in the
        // journal too.
        ++key_calls;
        journal["keys"].push_back({keysym, state});
        // Counts from 1: a value of 3 refuses the third call and no other. The default 0 never
        // matches, as the counter is at least 1 here. A refused key has no effect on ctrl_down and
        // starts no copy or paste.
        if (script.value("fail_key_call", 0) == key_calls) {
            fail(inv, "org.freedesktop.portal.Error.Failed", "Keyboard event refused");
            return;
        }
        // The reply is sent before the key takes effect, so a client sees the key accepted before
        // any clipboard signal it causes.
        g_dbus_method_invocation_return_value(inv, nullptr);
        // The X client reacts to the key itself, so the simulated copy and paste below are
        // skipped.
        if (x_mode()) {
            if (x_open()) fake_portal_x::key(static_cast<std::uint32_t>(keysym), state == 1);
            return;
        }
        if (static_cast<std::uint32_t>(keysym) == kControlL) {
            // State 1 is a press; anything else releases the key. The branches below react to
            // presses only, so letting go of "c" or "v" does not act a second time.
            ctrl_down = state == 1;
        } else if (ctrl_down && state == 1 && keysym == 'c') {
            scripted_copy();
        } else if (ctrl_down && state == 1 && keysym == 'v') {
            // No call waits for this paste. Without an owner session it does nothing, and the
            // false result is ignored.
            scripted_paste(script.value("paste_mime", std::string("text/plain;charset=utf-8")),
                           nullptr);
            if (script.contains("reown")) {
                // A copy, so the pending timer keeps the values of this paste even if the script
                // changes meanwhile.
                auto reown = script["reown"];
                after(reown.value("delay_ms", 50), [reown] {
                    // An image is represented by an empty held text: sessions hear of a new owner,
                    // but reading its text yields no bytes.
                    if (reown.value("image", false)) {
                        take_clipboard("");
                        return;
                    }
                    take_clipboard(reown.value("text", std::string()));
                });
            }
        }
        return;
    }

    if (iface == kClipboard) {
        const gchar* path = nullptr;
        GVariant* rest = nullptr;
        // Only the session path is read here, since the clipboard methods share that first
        // argument and differ in what follows.
        g_variant_get_child(params, 0, "&o", &path);
        auto s = own_session(inv, sender_c, path, "remote");
        if (!s) return;
        if (method == "RequestClipboard") {
            // The clipboard has to be requested before Start, whose results report whether it is
            // enabled.
            if (s->started) {
                fail(inv, "org.freedesktop.portal.Error.Failed", "Session already started");
                return;
            }
            s->clipboard = true;
            g_dbus_method_invocation_return_value(inv, nullptr);
            return;
        }
        // The remaining clipboard methods need a started session that asked for the clipboard
        // beforehand.
        if (!s->started || !s->clipboard) {
            fail(inv, "org.freedesktop.portal.Error.Failed", "Clipboard not enabled");
            return;
        }
        (void)rest;
        if (method == "SetSelection") {
            GVariant* opts = g_variant_get_child_value(params, 1);
            json mimes = json::array();
            // Without a list, or with one of another type, the session still becomes owner and the
            // journal shows an empty list.
            GVariant* list = g_variant_lookup_value(opts, "mime_types", G_VARIANT_TYPE("as"));
            if (list) {
                gsize n = 0;
                const gchar** v = g_variant_get_strv(list, &n);
                for (gsize i = 0; i < n; ++i) mimes.push_back(v[i]);
                // Frees only the array; its strings belong to list, which is released next.
                g_free(v);
                g_variant_unref(list);
            }
            g_variant_unref(opts);
            journal["selections"].push_back({{"mime_types", mimes}});
            // Clears the flag everywhere, the caller included, before setting it, which keeps the
            // clipboard with a single session.
            for (auto& [p, other] : sessions) other->owner = false;
            s->owner = true;
            app_owns_clipboard = false;
            if (x_mode() && x_open()) fake_portal_x::own();
            g_dbus_method_invocation_return_value(inv, nullptr);
            return;
        }
        if (method == "SelectionWrite") {
            guint32 serial = 0;
            g_variant_get_child(params, 1, "u", &serial);
            std::shared_ptr<Transfer> t;
            {
                std::lock_guard lock(transfer_mutex);
                auto it = transfers.find(serial);
                if (it != transfers.end()) t = it->second;
            }
            // Serials exist only through SelectionTransfer signals, so a client cannot write
            // without having been asked.
            if (!t) {
                fail(inv, "org.freedesktop.portal.Error.InvalidArgument", "Unknown serial");
                return;
            }
            // This transfer serves another client's read: the owner gets the pipe's write end and
            // its data never passes through this process.
            if (t->forward_fd >= 0) {
                // The list takes over the descriptor and closes it when freed, so it must not be
                // closed here as well.
                GUnixFDList* list = g_unix_fd_list_new_from_array(&t->forward_fd, 1);
                t->forward_fd = -2;
                g_dbus_method_invocation_return_value_with_unix_fd_list(
                    inv, g_variant_new("(h)", 0), list);
                g_object_unref(list);
                return;
            }
            int fds[2];
            if (pipe(fds) != 0) {
                fail(inv, "org.freedesktop.portal.Error.Failed", "pipe");
                return;
            }
            auto reader = script.value("paste_reader", std::string("normal"));
            // The read end stays open but is never read, so the client's writes stall once the
            // pipe is full. reader_finished is then never set.
            if (reader == "never_drain") {
                held_fds.push_back(fds[0]);
            } else {
                // -1 means no limit. close_early stops after close_after_bytes bytes, 1 by
                // default, and closing the pipe then makes the client's next write fail.
                int limit = reader == "close_early" ? script.value("close_after_bytes", 1) : -1;
                std::thread([fd = fds[0], t, limit] {
                    char buf[4096];
                    std::size_t total = 0;
                    while (limit < 0 || total < static_cast<std::size_t>(limit)) {
                        // Never asks for more than what is left of the limit: with 5000 and a
                        // first read of 4096 bytes, the second asks for 904.
                        auto want = limit < 0 ? sizeof buf
                                              : std::min(sizeof buf,
                                                         static_cast<std::size_t>(limit) - total);
                        auto n = ::read(fd, buf, want);
                        // The end of the data comes only when the client has closed its
                        // descriptor, so a client that keeps it open also keeps this thread
                        // waiting.
                        if (n <= 0) break;
                        // Held only while adding this block, not during read, so a slow client
                        // does not block the main loop on the mutex.
                        std::lock_guard lock(transfer_mutex);
                        t->bytes.append(buf, static_cast<std::size_t>(n));
                        total += static_cast<std::size_t>(n);
                    }
                    ::close(fd);
                    std::lock_guard lock(transfer_mutex);
                    t->reader_finished = true;
                }).detach();
            }
            GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the fd
            g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0),
                                                                    list);
            g_object_unref(list);
            return;
        }
        if (method == "SelectionWriteDone") {
            guint32 serial = 0;
            gboolean success = FALSE;
            g_variant_get(params, "(&oub)", &path, &serial, &success);
            std::shared_ptr<Transfer> t;
            {
                std::lock_guard lock(transfer_mutex);
                auto it = transfers.find(serial);
                if (it != transfers.end()) t = it->second;
            }
            // Replied to at once; recording follows later, so a test may have to ask for the
            // journal more than once before the transfer shows up.
            g_dbus_method_invocation_return_value(inv, nullptr);
            // An unknown serial is ignored without an error. A forwarded read has nothing to
            // record, as its bytes went straight to the other client.
            if (!t || t->forward_fd == -2) return;
            t->done = true;
            t->success = success;
            // Give the reader a moment to see the end of the data before recording it.
            auto waited = std::make_shared<int>(0);
            std::function<void()> settle;
            // The function needs a pointer to itself so that it can put itself on the timer again.
            auto settle_ptr = std::make_shared<std::function<void()>>();
            *settle_ptr = [t, serial, waited, settle_ptr] {
                bool finished;
                {
                    std::lock_guard lock(transfer_mutex);
                    finished = t->reader_finished;
                }
                // Checks every 10 ms, with at most 99 waits or about one second. After that the
                // transfer is recorded with the bytes received so far, which is also how a
                // never_drain paste ends.
                if (!finished && ++*waited < 100) {
                    after(10, *settle_ptr);
                    return;
                }
                // Held through finish_paste, so an x_answer must not start another transfer from
                // inside the call: request_transfer takes the same mutex.
                std::lock_guard lock(transfer_mutex);
                record_transfer(serial, t);
                finish_paste(t);
            };
            (*settle_ptr)();
            return;
        }
        if (method == "SelectionRead") {
            const gchar* mime = nullptr;
            g_variant_get(params, "(&o&s)", &path, &mime);
            // Recorded before the source is chosen, so a read that fails for lack of an owner is
            // listed too.
            journal["reads"].push_back({{"mime", mime}});
            if (x_mode() && app_owns_clipboard && x_open()) {
                // The X client that owns CLIPBOARD answers the read.
                int fds[2];
                if (pipe(fds) != 0) {
                    fail(inv, "org.freedesktop.portal.Error.Failed", "pipe");
                    return;
                }
                fake_portal_x::read(mime, fds[1]);
                GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[0], 1);
                g_dbus_method_invocation_return_value_with_unix_fd_list(
                    inv, g_variant_new("(h)", 0), list);
                g_object_unref(list);
                return;
            }
            if (!app_owns_clipboard) {
                // A session owns it: as a portal does, the read is a transfer from that owner.
                for (auto& [opath, owner] : sessions) {
                    if (owner->kind != "remote" || !owner->owner || owner->closed) continue;
                    int fds[2];
                    if (pipe(fds) != 0) break;
                    auto serial = next_serial++;
                    auto t = std::make_shared<Transfer>();
                    t->mime = mime;
                    // The write end waits here until the owner answers the signal with
                    // SelectionWrite.
                    t->forward_fd = fds[1];
                    {
                        std::lock_guard lock(transfer_mutex);
                        transfers[serial] = t;
                    }
                    emit(owner->sender, kPath, kClipboard, "SelectionTransfer",
                         g_variant_new("(osu)", opath.c_str(), mime, serial));
                    // The reader receives its end before the owner has supplied anything; its read
                    // simply waits for the data.
                    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[0], 1);
                    g_dbus_method_invocation_return_value_with_unix_fd_list(
                        inv, g_variant_new("(h)", 0), list);
                    g_object_unref(list);
                    return;
                }
                fail(inv, "org.freedesktop.portal.Error.Failed", "No selection owner");
                return;
            }
            int fds[2];
            if (pipe(fds) != 0) {
                fail(inv, "org.freedesktop.portal.Error.Failed", "pipe");
                return;
            }
            auto copy = script.value("copy", json::object());
            std::string m = mime;
            // A held text wins over the script's copy entry. Holding "abc", a read of text/html
            // gives nothing and a read of any other type gives "abc". Without a held text, html or
            // text is taken from the script, empty when absent.
            std::string bytes = held_text          ? (m == "text/html" ? std::string() : *held_text)
                                : m == "text/html" ? copy.value("html", std::string())
                                                   : copy.value("text", std::string());
            if (script.value("mute_owner", false)) {
                // Nothing is written and the pipe is not closed, so the client's read gets neither
                // data nor an end.
                held_fds.push_back(fds[1]);
            } else {
                write_all_then_close(fds[1], bytes);
            }
            GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[0], 1);
            g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0),
                                                                    list);
            g_object_unref(list);
            return;
        }
    }

    if (iface == kShortcuts && method == "BindShortcuts") {
        const gchar *path = nullptr, *parent = nullptr;
        GVariant *list = nullptr, *opts = nullptr;
        g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &path, &list, &parent, &opts);
        auto s = own_session(inv, sender_c, path, "shortcuts");
        if (!s) {
            g_variant_unref(list);
            g_variant_unref(opts);
            return;
        }
        json bound = json::array();
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        // Each turn hands over a new reference in props, released at the end of the loop body,
        // while id points into list and is copied into the journal entry.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
            bound.push_back(
                {{"id", id},
                 {"description", lookup_string(props, "description").value_or("")},
                 {"preferred_trigger", lookup_string(props, "preferred_trigger").value_or("")}});
            g_variant_unref(props);
        }
        g_variant_unref(list);
        // Written whatever the dialog's outcome, so a refused binding is listed as well.
        journal["bind"].push_back({{"session", path}, {"parent", parent}, {"shortcuts", bound}});
        // Uses the same scripted choice as Start, but does not raise the journal's dialogs count.
        auto code = dialog_code();
        answer_request(
            inv, method, sender, opts,
            [bound, code] {
                GVariantBuilder r;
                g_variant_builder_init(&r, G_VARIANT_TYPE("a{sv}"));
                // After a refusal the results carry no shortcuts entry at all, rather than an
                // empty list.
                if (code == 0) {
                    GVariantBuilder out;
                    g_variant_builder_init(&out, G_VARIANT_TYPE("a(sa{sv})"));
                    auto triggers = script.value("triggers", json::object());
                    for (auto& b : bound) {
                        auto id2 = b["id"].get<std::string>();
                        // The script can assign another trigger by shortcut id: {"triggers": {"a":
                        // "F9"}} reports F9 for "a" whatever the client preferred. Other ids keep
                        // their preferred trigger.
                        auto trig = triggers.value(id2, b["preferred_trigger"].get<std::string>());
                        GVariantBuilder p;
                        g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
                        g_variant_builder_add(
                            &p, "{sv}", "description",
                            g_variant_new_string(b["description"].get<std::string>().c_str()));
                        g_variant_builder_add(&p, "{sv}", "trigger_description",
                                              g_variant_new_string(trig.c_str()));
                        g_variant_builder_add(&out, "(sa{sv})", id2.c_str(), &p);
                    }
                    g_variant_builder_add(&r, "{sv}", "shortcuts", g_variant_builder_end(&out));
                }
                return std::pair<std::uint32_t, GVariant*>(code, g_variant_builder_end(&r));
            },
            script.value("dialog_delay_ms", 0));
        g_variant_unref(opts);
        return;
    }
    // Methods that no branch above handled end here, so that each call gets a reply.
    fail(inv, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method " + method);
}

GVariant* portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                          const gchar* name, GError** error, gpointer) {
    if (missing(iface)) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE, "No such interface %s",
                    iface);
        return nullptr;
    }
    if (std::string(name) == "AvailableDeviceTypes") return g_variant_new_uint32(7);
    // Any other property name gets this same number, 2 for RemoteDesktop and 1 for the other
    // interfaces.
    return g_variant_new_uint32(std::string(iface) == kRemote ? 2 : 1);
}

const GDBusInterfaceVTable portal_vtable{portal_method, portal_property, nullptr, {}};

// Returns the first open one in path order, or nullptr when there is none.
std::shared_ptr<Session> shortcut_session() {
    for (auto& [p, s] : sessions) {
        if (s->kind == "shortcuts" && !s->closed) return s;
    }
    return nullptr;
}

void control_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* method_c, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    std::string method = method_c;
    if (method == "Script") {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        auto parsed = json::parse(text, nullptr, false);
        // A parse error gives a discarded value, which is not an object either, so both cases are
        // refused and the script stays unchanged.
        if (!parsed.is_object()) {
            fail(inv, "org.freedesktop.DBus.Error.InvalidArgs", "script is not a JSON object");
            return;
        }
        // Replaces whole top-level entries and keeps the keys that are not named. Sending {"copy":
        // {"text": "b"}} therefore also removes an html set in an earlier copy.
        for (auto& [k, v] : parsed.items()) script[k] = v;
        // Restarts the count, so the number refers to key calls made after this one.
        if (parsed.contains("fail_key_call")) key_calls = 0;
        // Changes the owner without telling the sessions: no SelectionOwnerChanged is sent, unlike
        // in take_clipboard.
        if (parsed.contains("held")) {
            app_owns_clipboard = true;
            held_text = parsed["held"].get<std::string>();
            for (auto& [p, other] : sessions) other->owner = false;
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    if (method == "Activate" || method == "Deactivate") {
        const gchar* id = nullptr;
        guint64 ts = 0;
        g_variant_get(params, "(&st)", &id, &ts);
        auto s = shortcut_session();
        if (!s) {
            fail(inv, "org.freedesktop.DBus.Error.Failed", "no shortcut session");
            return;
        }
        // The id is not compared with the bound shortcuts, so a test can also send one that the
        // client never bound. The signal leaves before the control reply.
        emit(s->sender, kPath, kShortcuts, method == "Activate" ? "Activated" : "Deactivated",
             g_variant_new("(ost@a{sv})", s->path.c_str(), id, ts, empty_dict()));
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    if (method == "ChangeShortcuts") {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        auto list = json::parse(text, nullptr, false);
        auto s = shortcut_session();
        if (!s || !list.is_array()) {
            fail(inv, "org.freedesktop.DBus.Error.Failed", "no shortcut session or bad list");
            return;
        }
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(sa{sv})"));
        // Missing fields are sent as empty strings. The list goes out as it is and is not stored,
        // so it does not affect later bindings.
        for (auto& e : list) {
            GVariantBuilder p;
            g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(
                &p, "{sv}", "description",
                g_variant_new_string(e.value("description", std::string()).c_str()));
            g_variant_builder_add(
                &p, "{sv}", "trigger_description",
                g_variant_new_string(e.value("trigger_description", std::string()).c_str()));
            g_variant_builder_add(&out, "(sa{sv})", e.value("id", std::string()).c_str(), &p);
        }
        emit(s->sender, kPath, kShortcuts, "ShortcutsChanged",
             g_variant_new("(oa(sa{sv}))", s->path.c_str(), &out));
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    if (method == "CloseSession") {
        const gchar* kind = nullptr;
        g_variant_get(params, "(&s)", &kind);
        int n = 0;
        for (auto& [p, s] : sessions) {
            // Closes all open sessions of the kind, not just one.
            if (s->kind != kind || s->closed) continue;
            s->closed = true;
            ++n;
            journal["closed_sessions"].push_back({{"path", p}, {"by", "desktop"}});
            // Sent on the session's own path and only to its creator.
            emit(s->sender, p, kSession, "Closed", g_variant_new("(@a{sv})", empty_dict()));
        }
        // Having nothing to close is reported as an error.
        if (n == 0) {
            fail(inv, "org.freedesktop.DBus.Error.Failed", "no open session of that kind");
            return;
        }
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    if (method == "Paste") {
        const gchar* mime = nullptr;
        g_variant_get(params, "(&s)", &mime);
        // The reply comes later, from finish_paste, once the owner has reported
        // SelectionWriteDone. Until then the call stays open, so an owner that never reports
        // leaves the caller waiting.
        g_object_ref(inv);
        if (!scripted_paste(mime, inv)) {
            fail(inv, "org.freedesktop.DBus.Error.Failed", "no session owns the clipboard");
            g_object_unref(inv);
        }
        return;
    }
    if (method == "Journal") {
        std::string text;
        {
            std::lock_guard lock(transfer_mutex);
            text = journal.dump();
        }
        g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", text.c_str()));
        return;
    }
    fail(inv, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method " + method);
}

const GDBusInterfaceVTable control_vtable{control_method, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
    GError* error = nullptr;
    interfaces = g_dbus_node_info_new_for_xml(kInterfacesXml, &error);
    session_node = g_dbus_node_info_new_for_xml(kSessionXml, &error);
    control_node = g_dbus_node_info_new_for_xml(kControlXml, &error);
    if (!interfaces || !session_node || !control_node) {
        std::fprintf(stderr, "lumova-fake-portal: bad interface description\n");
        return 1;
    }
    if (argc > 2 && std::string(argv[1]) == "--script") {
        // Text that is not a JSON object is ignored here, and the run starts with an empty script.
        auto parsed = json::parse(argv[2], nullptr, false);
        if (parsed.is_object()) script = parsed;
        // Same effect as held in a Script call; there are no sessions yet whose owner flag would
        // need clearing.
        if (script.contains("held")) {
            app_owns_clipboard = true;
            held_text = script["held"].get<std::string>();
        }
    }
    // Checked before the bus name is taken, so a run without an X server never reports ready.
    if (x_mode() && !x_open()) {
        std::fprintf(stderr, "lumova-fake-portal: X mode without an X server (DISPLAY)\n");
        return 1;
    }
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "lumova-fake-portal: no session bus: %s\n", error->message);
        return 1;
    }
    for (int i = 0; interfaces->interfaces[i]; ++i) {
        // All portal interfaces share one path and one handler, which tells them apart by the
        // interface name of the call.
        g_dbus_connection_register_object(bus, kPath, interfaces->interfaces[i], &portal_vtable,
                                          nullptr, nullptr, nullptr);
    }
    g_dbus_connection_register_object(bus, "/io/lumova/FakePortal", control_node->interfaces[0],
                                      &control_vtable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Comes after the objects are registered, so a client that sees the name can call them at
    // once. If the name is taken already, the flag makes this fail through the second callback
    // instead of waiting in line.
    g_bus_own_name_on_connection(
        bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            // Output to a pipe is buffered, so without the flush a waiting parent process would
            // not see the line.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            std::fprintf(stderr, "lumova-fake-portal: name lost\n");
            g_main_loop_quit(static_cast<GMainLoop*>(data));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    return 0;
}
