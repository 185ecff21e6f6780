/*
 * Speaks to the desktop portal over a session bus connection of its own, whose signals are
 * dispatched on a thread that runs a private GLib loop. Method calls block the calling thread; a
 * portal request also waits on a Waiter, which either the Response signal or the loss of the bus
 * or the portal ends. Signal handlers run on the loop thread, so a wait for a signal must happen
 * on another thread. `mutex_` guards the portal's owner, the lists of subscriptions, waiters and
 * loss handlers, and the closed flag; it is released before handlers are called. One shared client
 * serves the process until its connection is found dead.
 */
#include "os/portal/client.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <future>

#include "util/encoding.hpp"
#include "util/signal_stack.hpp"

namespace lumova::os::portal {

Variant take_variant(GVariant* v) {
    if (!v) return nullptr;
    return Variant(g_variant_ref_sink(v), g_variant_unref);
}

// The new variant is floating: the builder or tuple it is put into takes it over, so callers do
// not release it.
GVariant* string_variant(const std::string& s) { return g_variant_new_string(s.c_str()); }

namespace {

// Takes over the error and frees it, so callers must not touch it afterwards. For an error sent by
// the other side the D-Bus error name that GDBus puts in front is cut off, leaving the message
// alone.
std::string error_text(GError* error) {
    if (!error) return "erreur inconnue du bus";
    if (g_dbus_error_is_remote_error(error)) {
        g_dbus_error_strip_remote_error(error);
    }
    std::string text = error->message ? error->message : "erreur inconnue du bus";
    g_error_free(error);
    return text;
}

std::mutex shared_mutex;
std::shared_ptr<PortalClient> shared_client;

}  // namespace

// The meeting point of a request and its answer. It has a mutex of its own, so waiting does not
// hold up the client, and it is shared with the signal handler: a response that arrives after the
// caller gave up still finds it alive. `done` goes with `code` and `results`; `failure` is set by
// lost() instead.
struct PortalClient::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::uint32_t code = 0;
    Variant results;
    std::optional<std::string> failure;
};

// The data behind one signal subscription, owned by GDBus once subscribing succeeded and freed
// through `destroy`. It holds the client weakly: a strong pointer would keep the client alive for
// as long as it is subscribed, and its destructor, which unsubscribes, would never run.
struct PortalClient::Subscription {
    std::weak_ptr<PortalClient> client;
    SignalFn fn;
    static void callback(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar*, GVariant* params, gpointer data) {
        auto* self = static_cast<Subscription*>(data);
        // Holds the client while the handler runs. If the other holders let go meanwhile, this is
        // the last one and the client's destructor runs here, on the loop thread.
        auto client = self->client.lock();
        if (!client || !client->from_portal(sender)) return;
        try {
            self->fn(params);
        } catch (...) {
            // A handler failure must not cross into GLib.
        }
    }
    static void destroy(gpointer data) { delete static_cast<Subscription*>(data); }
};

// Compares unique names such as ":1.42". While no owner is known, before the portal starts or
// after it left, every sender is refused.
bool PortalClient::from_portal(const char* sender) {
    std::lock_guard lock(mutex_);
    return sender && !owner_.empty() && owner_ == sender;
}

// Builds the client in a fixed order: context and loop, then the thread that opens the connection
// and installs the watches, then the first look-up of the portal's owner. It waits for the
// thread's verdict, so a client that is returned has its connection and unique name set.
std::expected<std::shared_ptr<PortalClient>, std::string> PortalClient::connect() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return std::unexpected(error_text(error));
    std::string bus_address = address;
    g_free(address);

    std::shared_ptr<PortalClient> client(new PortalClient());
    client->context_ = g_main_context_new();
    client->loop_ = g_main_loop_new(client->context_, FALSE);
    std::promise<std::optional<std::string>> ready;
    auto ready_future = ready.get_future();
    PortalClient* raw = client.get();
    // The thread holds its own references to its context and loop: the client may go while the
    // thread still runs (its last holder a callback on this very thread, which cannot join
    // itself). `raw` is only used until `ready` is set, while connect() holds the client.
    GMainContext* context = g_main_context_ref(client->context_);
    GMainLoop* loop = g_main_loop_ref(client->loop_);
    client->thread_ = std::thread([raw, context, loop, bus_address, &ready] {
        util::ensure_signal_stack();
        // GDBus delivers signals to the context that is the thread's default when they are
        // subscribed. Without this push they would go to the global default context, which this
        // loop does not run.
        g_main_context_push_thread_default(context);
        const auto finish = [context, loop] {
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(loop);
            g_main_context_unref(context);
        };
        GError* err = nullptr;
        raw->connection_ = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!raw->connection_) {
            ready.set_value(error_text(err));
            finish();
            return;
        }
        // The end of the bus is reported through lost() and must not end the process.
        g_dbus_connection_set_exit_on_close(raw->connection_, FALSE);
        // Written before `ready` is set and not changed later, so the path functions read it
        // without the lock.
        raw->unique_name_ = g_dbus_connection_get_unique_name(raw->connection_);
        raw->closed_handler_ = static_cast<unsigned>(g_signal_connect(
            raw->connection_, "closed",
            G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                static_cast<PortalClient*>(data)->lost("la connexion au bus est fermée");
            }),
            raw));
        raw->owner_watch_ = g_dbus_connection_signal_subscribe(
            raw->connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", portal_bus_name, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* params, gpointer data) {
                auto* self = static_cast<PortalClient*>(data);
                const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
                g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
                bool vanished = false;
                {
                    std::lock_guard lock(self->mutex_);
                    // From ":1.5" to "" the portal left; from ":1.5" to ":1.9" another process
                    // took its name, and requests made to the old one get no answer either. From
                    // "" to ":1.9" it has merely started, and nothing is lost.
                    vanished = !self->owner_.empty() && self->owner_ != new_owner;
                    self->owner_ = new_owner;
                }
                // Called after the lock is released, since lost() takes the same mutex.
                if (vanished) self->lost("le portail a quitté le bus");
            },
            raw, nullptr);
        ready.set_value(std::nullopt);
        g_main_loop_run(loop);
        // The destroy notifications of the subscriptions the client dropped as it went are
        // dispatched on this context: run them, or their callbacks' data is never freed.
        while (g_main_context_iteration(context, FALSE)) {
        }
        finish();
    });
    if (auto failure = ready_future.get()) {
        client->thread_.join();
        return std::unexpected(*failure);
    }
    // The owner as it is now; NameOwnerChanged (subscribed above) keeps it current.
    GVariant* reply = g_dbus_connection_call_sync(
        client->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", portal_bus_name),
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // No reply, as when the portal does not run, is no failure of connect(): the owner stays empty
    // until NameOwnerChanged names one.
    if (reply) {
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::lock_guard lock(client->mutex_);
        // The watch already runs on the other thread and may have stored an owner while this call
        // waited; that one is kept.
        if (client->owner_.empty()) client->owner_ = owner;
        g_variant_unref(reply);
    }
    return client;
}

// Tears down in the reverse direction: first the callbacks that point at this object, then the
// connection, then the loop and its thread, and the references last, once a thread that can be
// joined no longer uses them.
PortalClient::~PortalClient() {
    if (connection_) {
        std::vector<unsigned> subscriptions;
        {
            std::lock_guard lock(mutex_);
            subscriptions.swap(subscriptions_);
        }
        for (unsigned id : subscriptions) g_dbus_connection_signal_unsubscribe(connection_, id);
        if (owner_watch_) g_dbus_connection_signal_unsubscribe(connection_, owner_watch_);
        // Has to come before the close below, which would otherwise emit "closed" and have lost()
        // called on a client that is being destroyed.
        if (closed_handler_) g_signal_handler_disconnect(connection_, closed_handler_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    if (loop_) {
        // Quit from inside the loop: a quit called before the thread entered it would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                // The source carries its own loop reference, released with it, so the quit still
                // has a valid loop when the thread was detached and the client is gone.
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
        g_source_attach(quit, context_);
        g_source_unref(quit);
    }
    if (thread_.joinable()) {
        // On its own thread (its last holder was a callback there) the thread cannot be joined:
        // it ends by itself, on references of its own.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    if (connection_) g_object_unref(connection_);
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
}

// Asks the connection too, because it can be closed already while the "closed" signal that sets
// `closed_` still waits to be dispatched.
bool PortalClient::alive() const {
    std::lock_guard lock(mutex_);
    return !closed_ && connection_ && !g_dbus_connection_is_closed(connection_);
}

// Ends the open requests with `why` and then tells the handlers. Both lists are copied under the
// lock and used without it, so a handler may call on_lost() or remove_on_lost(); one removed at
// that very moment can still be called this once.
void PortalClient::lost(const std::string& why) {
    std::vector<std::function<void(const std::string&)>> handlers;
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(mutex_);
        // The text is the test: it must stay equal to the one the "closed" handler passes. A
        // portal that leaves the bus comes with another text and leaves the flag clear, so the
        // same client serves it when it returns.
        if (why == "la connexion au bus est fermée") closed_ = true;
        for (auto& [id, fn] : lost_handlers_) handlers.push_back(fn);
        for (auto& w : waiters_) {
            if (auto s = w.lock()) waiters.push_back(s);
        }
    }
    for (auto& w : waiters) {
        std::lock_guard lock(w->mutex);
        // An answer that came first stands, and so does the first failure.
        if (!w->done && !w->failure) {
            w->failure = why;
            w->cv.notify_all();
        }
    }
    for (auto& fn : handlers) {
        try {
            fn(why);
        } catch (...) {
        }
    }
}

// Only losses from now on are reported: a handler added after the connection closed is not called
// for it. The id serves remove_on_lost() and has nothing to do with subscription ids.
unsigned PortalClient::on_lost(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(mutex_);
    unsigned id = next_lost_id_++;
    lost_handlers_.emplace_back(id, std::move(fn));
    return id;
}

void PortalClient::remove_on_lost(unsigned id) {
    std::lock_guard lock(mutex_);
    std::erase_if(lost_handlers_, [id](const auto& p) { return p.first == id; });
}

// Runs `fn` on the loop thread and returns once it has finished. The caller must not hold a lock
// that `fn` takes, and the loop must be running, or the wait does not end. What `fn` throws is
// dropped, so results and failures have to travel through its captures.
void PortalClient::run_on_thread(const std::function<void()>& fn) {
    // On the loop thread itself, queueing and then waiting would block the one thread that could
    // run the call.
    if (thread_.get_id() == std::this_thread::get_id()) {
        fn();
        return;
    }
    struct Call {
        const std::function<void()>* fn;
        std::promise<void> done;
    } call{&fn, {}};
    // `call` lives on this stack frame; the wait below keeps it valid while the loop thread uses
    // it.
    auto future = call.done.get_future();
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            try {
                (*c->fn)();
            } catch (...) {
            }
            // Reached after an exception as well, otherwise the caller would wait for ever.
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    future.wait();
}

std::expected<Variant, std::string> PortalClient::call(const char* interface, const char* method,
                                                       GVariant* params, const char* reply_type,
                                                       int timeout_ms, const char* path) {
    return call_fds(interface, method, params, reply_type, {}, nullptr, timeout_ms, path);
}

// Blocks the calling thread for the reply, up to `timeout_ms`. Floating `params` are consumed by
// the call; a null `reply_type` accepts a reply of any type.
std::expected<Variant, std::string> PortalClient::call_fds(
    const char* interface, const char* method, GVariant* params, const char* reply_type,
    const std::vector<int>& fds_out, Fds* fds_in, int timeout_ms, const char* path) {
    GUnixFDList* out_list = nullptr;
    if (!fds_out.empty()) {
        out_list = g_unix_fd_list_new();
        // The list stores duplicates: the caller still owns its descriptors and closes them
        // itself.
        for (int fd : fds_out) g_unix_fd_list_append(out_list, fd, nullptr);
    }
    GUnixFDList* in_list = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, portal_bus_name, path, interface, method, params,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
        out_list, fds_in ? &in_list : nullptr, nullptr, &error);
    if (out_list) g_object_unref(out_list);
    // Set only when `fds_in` was given and the reply carried descriptors, so `fds_in` is not null
    // here.
    if (in_list) {
        gint n = 0;
        // Stealing moves the descriptors out of the list, so its release does not close them: from
        // here they belong to `fds_in`, and only the array is freed.
        gint* fds = g_unix_fd_list_steal_fds(in_list, &n);
        for (gint i = 0; i < n; ++i) fds_in->fds.push_back(fds[i]);
        g_free(fds);
        g_object_unref(in_list);
    }
    if (!reply) return std::unexpected(error_text(error));
    return take_variant(reply);
}

// Returns without waiting and reports nothing: a caller that must know whether the message was
// accepted uses call().
void PortalClient::send(const char* interface, const char* method, GVariant* params,
                        const char* path) {
    // Without a callback GDBus marks the message as expecting no reply.
    g_dbus_connection_call(connection_, portal_bus_name, path, interface, method, params, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

std::expected<std::uint32_t, std::string> PortalClient::version(const char* interface) {
    auto reply = call("org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, "version"), "(v)");
    if (!reply) return std::unexpected(reply.error());
    GVariant* inner = nullptr;
    g_variant_get(reply->get(), "(v)", &inner);
    auto value = take_variant(inner);
    // The property comes as a variant that may hold anything, and reading a number from another
    // type is a GLib usage error, so the type is checked first.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
        return std::unexpected(std::string("version illisible de ") + interface);
    }
    return g_variant_get_uint32(value.get());
}

// The token becomes the last element of an object path, where D-Bus allows only letters, digits
// and the underscore.
std::string PortalClient::new_token() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // A handle token only has to be unique on our connection; the fallback source will do.
    std::string token = "lumova";
    // Each 64-bit draw gives eight letters, one per byte: two draws after the six-letter prefix
    // make 22 characters.
    for (int i = 0; i < 2; ++i) {
        auto v = util::random_u64();
        for (int k = 0; k < 8; ++k, v >>= 8) token += letters[(v & 0xff) % 62];
    }
    return token;
}

namespace {
// The connection's name as the portal writes it into object paths, which allow neither ":" nor
// ".": ":1.42" becomes "1_42".
std::string sender_element(const std::string& unique) {
    std::string s = unique.starts_with(':') ? unique.substr(1) : unique;
    for (auto& c : s) {
        if (c == '.') c = '_';
    }
    return s;
}
}  // namespace

// Works out beforehand the path the portal will give the request, so that its Response can be
// subscribed to before the request exists. For ":1.42" it ends in "/request/1_42/" and the token.
std::string PortalClient::request_path(const std::string& token) const {
    return std::string(portal_object_path) + "/request/" + sender_element(unique_name_) + "/" +
           token;
}

std::string PortalClient::session_path(const std::string& token) const {
    return std::string(portal_object_path) + "/session/" + sender_element(unique_name_) + "/" +
           token;
}

// Uses two tokens: one names the request that asks for the session, the other the session, which
// outlives that request.
std::expected<std::string, std::string> PortalClient::create_session(const char* interface) {
    const std::string session_token = new_token();
    auto created = call_request(interface, "CreateSession", [&](const std::string& handle_token) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "handle_token", string_variant(handle_token));
        g_variant_builder_add(&b, "{sv}", "session_handle_token", string_variant(session_token));
        return g_variant_new("(a{sv})", &b);
    });
    if (!created) return std::unexpected(created.error());
    // The expected path serves when the answer has no usable handle. Both string types are
    // accepted, and text that is no valid object path is ignored, as later calls would use it as
    // one.
    std::string session = session_path(session_token);
    if (GVariant* value = g_variant_lookup_value(created->get(), "session_handle", nullptr)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
            g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
            const char* handle = g_variant_get_string(value, nullptr);
            if (g_variant_is_object_path(handle)) session = handle;
        }
        g_variant_unref(value);
    }
    return session;
}

// An empty `path` matches the signal on any object. The client must be held by a shared pointer,
// as connect() makes it, and the caller must not hold `mutex_`, which is taken on the loop thread
// while this one waits.
std::expected<unsigned, std::string> PortalClient::subscribe(const std::string& path,
                                                             const char* interface,
                                                             const char* member, SignalFn fn) {
    unsigned id = 0;
    auto* sub = new Subscription{weak_from_this(), std::move(fn)};
    // Subscribing on the loop thread is what ties the handler to that thread's context.
    run_on_thread([&] {
        id = g_dbus_connection_signal_subscribe(connection_, portal_bus_name, interface, member,
                                                path.empty() ? nullptr : path.c_str(), nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, &Subscription::callback,
                                                sub, &Subscription::destroy);
        // Kept before any of its signals can run (they run on this thread) and unsubscribe it.
        std::lock_guard lock(mutex_);
        if (id != 0) subscriptions_.push_back(id);
    });
    if (id == 0) {
        // Without an id GDBus did not take `sub` over, so `destroy` will not free it.
        delete sub;
        return std::unexpected(std::string("abonnement au signal impossible"));
    }
    return id;
}

void PortalClient::unsubscribe(unsigned id) {
    if (id == 0 || !connection_) return;
    {
        // Each one once: the client drops what is left of them when it goes.
        std::lock_guard lock(mutex_);
        if (std::erase(subscriptions_, id) == 0) return;
    }
    // `destroy` frees the handler's data later, on the loop's context, and a callback already
    // under way may still finish. Handlers must therefore own what they use, as call_request's
    // does with its waiter.
    g_dbus_connection_signal_unsubscribe(connection_, id);
}

// Makes a portal request and waits for its Response signal, in two stages: `timeout_ms` limits the
// method's reply, `response_wait` the user's answer after it; without the latter only a response
// or a loss ends the wait. Not for the loop thread: the response is dispatched there and could not
// arrive while it waits.
std::expected<Variant, std::string> PortalClient::call_request(
    const char* interface, const char* method,
    const std::function<GVariant*(const std::string&)>& params,
    std::optional<std::chrono::milliseconds> response_wait, int timeout_ms) {
    auto token = new_token();
    auto path = request_path(token);
    auto waiter = std::make_shared<Waiter>();
    {
        // Adding the waiter and reading `closed_` form one step against lost(), which sets the
        // flag and collects the waiters under the same mutex. Either the closure is seen here or
        // lost() finds this waiter, so no request is left waiting on a closed connection.
        std::lock_guard lock(mutex_);
        std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
        waiters_.push_back(waiter);
        if (closed_) return std::unexpected(std::string("la connexion au bus est fermée"));
    }
    auto on_response = [waiter](GVariant* p) {
        if (!g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(p, "(u@a{sv})", &code, &results);
        std::lock_guard lock(waiter->mutex);
        // Two subscriptions may feed this handler when the portal chose another path; the first
        // response counts and a second is released.
        if (waiter->done) {
            g_variant_unref(results);
            return;
        }
        waiter->done = true;
        waiter->code = code;
        waiter->results = take_variant(results);
        waiter->cv.notify_all();
    };
    // Subscribed before the call, so a response sent right after the reply is never missed.
    auto sub = subscribe(path, request_interface, "Response", on_response);
    if (!sub) return std::unexpected(sub.error());
    std::vector<unsigned> subs{*sub};
    auto unsubscribe_all = [&] {
        for (auto id : subs) unsubscribe(id);
    };
    auto reply = call(interface, method, params(token), "(o)", timeout_ms);
    if (!reply) {
        unsubscribe_all();
        return std::unexpected(reply.error());
    }
    const gchar* handle = nullptr;
    // `handle` points into the reply, which stays alive until the function returns.
    g_variant_get(reply->get(), "(&o)", &handle);
    if (handle && path != handle) {
        // An older portal may choose another request path: follow the one it answered.
        if (auto other = subscribe(handle, request_interface, "Response", on_response)) {
            subs.push_back(*other);
        }
    }
    std::unique_lock lock(waiter->mutex);
    auto ready = [&] { return waiter->done || waiter->failure.has_value(); };
    if (response_wait) {
        if (!waiter->cv.wait_for(lock, *response_wait, ready)) {
            lock.unlock();
            unsubscribe_all();
            return std::unexpected(std::string("le portail n'a pas répondu à temps"));
        }
    } else {
        waiter->cv.wait(lock, ready);
    }
    bool done = waiter->done;
    auto code = waiter->code;
    auto results = waiter->results;
    auto failure = waiter->failure;
    lock.unlock();
    unsubscribe_all();
    // `done` is looked at before the failure: a response that came in just after a loss, before
    // this thread woke, is still used.
    if (!done) return std::unexpected(*failure);
    if (code == 1) return std::unexpected(std::string("la demande a été refusée (réponse 1)"));
    if (code != 0) {
        return std::unexpected("la demande a pris fin sans succès (réponse " +
                               std::to_string(code) + ")");
    }
    return results;
}

// The lock is held while connecting, so callers arriving together share one connection instead of
// opening several. A dead client is replaced here only; those who still hold it keep the dead one
// and have to ask again. After a failed connect the next call tries afresh.
std::expected<std::shared_ptr<PortalClient>, std::string> portal_client() {
    std::lock_guard lock(shared_mutex);
    if (shared_client && shared_client->alive()) return shared_client;
    auto client = PortalClient::connect();
    if (!client) return std::unexpected(client.error());
    shared_client = *client;
    return shared_client;
}

void reset_portal_client() {
    // Declared before the lock so that it is destroyed after the unlock: the client's destructor
    // may join the loop thread, and a handler there that asks for portal_client() would wait for
    // this mutex.
    std::shared_ptr<PortalClient> old;
    std::lock_guard lock(shared_mutex);
    old.swap(shared_client);
}

}  // namespace lumova::os::portal
