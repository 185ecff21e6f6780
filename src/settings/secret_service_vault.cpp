// The account token in the desktop's Secret Service, through libsecret. Each operation runs on
// the caller's thread with a main context of its own and a deadline that cancels it, so no call
// outlives its limit; the service object refuses prompts, so nothing is ever shown to the user.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>

#include "settings/token_vault.hpp"
#include "util/paths.hpp"

namespace lumova::settings {
namespace {

// ---- a SecretService that never prompts -----------------------------------------------------

struct NoPromptService {
    // The parent instance must stay the first member, because GObject casts the same pointer
    // between the derived and the parent type.
    SecretService parent;
};
struct NoPromptServiceClass {
    // Same layout rule for the class structure: the cast in no_prompt_service_class_init relies on
    // the parent class sitting at offset zero.
    SecretServiceClass parent_class;
};

// Generates no_prompt_service_get_type, which registers the type on first use, and expects the two
// init functions below under exactly these prefixed names.
G_DEFINE_TYPE(NoPromptService, no_prompt_service, SECRET_TYPE_SERVICE)

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
    // A null return with the error set is GLib's form of failure, so libsecret sees a prompt that
    // failed and gives up the step that wanted it.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "prompt refused");
    return nullptr;
}

// The asynchronous form must still complete, or the operation waiting on it would hang until its
// deadline. The task delivers the refusal through the thread-default context, which
// Operation::wait is running.
void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = g_task_new(self, nullptr, callback, user_data);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "prompt refused");
    // Drops this function's own reference; the task holds itself alive until its callback has been
    // delivered.
    g_object_unref(task);
}

// Hands over the error stored by refuse_prompt_async. The pointer is null, since that function
// returns nothing but an error.
GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void no_prompt_service_init(NoPromptService*) {}

// Replaces the three prompt methods inherited from SecretService. All three are needed: leaving
// the asynchronous pair in place would let the calls made below show the desktop's dialog.
void no_prompt_service_class_init(NoPromptServiceClass* klass) {
    auto* service = reinterpret_cast<SecretServiceClass*>(klass);
    service->prompt_sync = refuse_prompt_sync;
    service->prompt_async = refuse_prompt_async;
    service->prompt_finish = refuse_prompt_finish;
}

// ---- one operation with a deadline ----------------------------------------------------------

template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Owns the GError filled by a finish call. The pointer has to be null when passed in, so separate
// calls use separate holders.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
};

// One deadline covers the whole operation, not each call: with a limit of 2000 ms, a bus probe
// that takes 1500 ms leaves 500 ms for the rest. Declare it before the GLib objects it serves, so
// that they are released first and its destructor can still run their notifications. It must be
// destroyed on the thread that built it, where its context was pushed.
class Operation {
public:
    explicit Operation(std::chrono::milliseconds limit)
        : context_(g_main_context_new()), cancel_(g_cancellable_new()) {
        // Must come before the first asynchronous call: GLib delivers a callback to the context
        // that was thread-default when the call started, and wait runs no other context.
        g_main_context_push_thread_default(context_);
        timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
        // The source gets its own reference to the cancellable, released when the source is
        // destroyed. The timer fires once, and only while this context is being run, which happens
        // inside wait.
        g_source_set_callback(
            timer_,
            [](gpointer data) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancel_), g_object_unref);
        g_source_attach(timer_, context_);
    }

    ~Operation() {
        // Destroyed before the context is drained, so the timer cannot fire during the loop below;
        // the unref then gives up the reference from its creation.
        g_source_destroy(timer_);
        g_source_unref(timer_);
        // The proxies released by now post their destroy notifications to this context: run
        // them, or what those free is lost with the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // The pop follows the drain and precedes the last unref, undoing the constructor's push on
        // the same thread.
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancel_);
        g_main_context_unref(context_);
    }

    // A copy would pop and release the same context, timer and cancellable a second time.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    GCancellable* cancellable() const { return cancel_; }
    // The timer is the one place that cancels, so a cancelled state means the deadline has passed.
    bool timed_out() const { return g_cancellable_is_cancelled(cancel_); }

    // Starts one asynchronous call and runs this context until it has finished (cancelled at
    // the deadline at the latest).
    GPtr<GAsyncResult> wait(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
        GAsyncResult* result = nullptr;
        // The callback keeps a reference to the result, since GLib drops its own after the call;
        // GPtr takes that reference over. A cancelled or failed call also reaches the callback, so
        // the loop ends then too, and the error appears in the matching finish function. The
        // local's address stays valid because wait does not return before the callback has run.
        start(
            [](GObject*, GAsyncResult* res, gpointer data) {
                *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(res));
            },
            &result);
        while (result == nullptr) g_main_context_iteration(context_, TRUE);
        return GPtr<GAsyncResult>(result);
    }

private:
    GMainContext* context_;
    GCancellable* cancel_;
    GSource* timer_ = nullptr;
};

// Without SECRET_SCHEMA_DONT_MATCH_NAME the schema name takes part in matching, so renaming it
// would hide items already stored. The null name ends the attribute list; an attribute put into an
// AttributeTable must be declared here.
const SecretSchema* token_schema() {
    static const SecretSchema schema = {"io.lumova.desktop.AccountToken",
                                        SECRET_SCHEMA_NONE,
                                        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"email", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Owns copies of its keys and values, so the strings passed to add may go away at once. Adding a
// key again replaces its value.
struct AttributeTable {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~AttributeTable() { g_hash_table_unref(table); }
    void add(const char* key, const std::string& value) {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str()));
    }
};

constexpr const char* secrets_bus_name = "org.freedesktop.secrets";

// Absent and Failed lead to different outcomes: Absent makes the caller settle for the settings
// file, while Failed becomes Unavailable, which it tries again later.
enum class BusState { Absent, HasService, Failed };

// A session bus address exists, and the Secret Service owns its name or can be started.
BusState probe_bus(Operation& op) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        // Without an address only the runtime folder's socket counts: never start a bus here.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The entry named "bus" must exist and be a socket; a regular file of that name counts as
        // no bus. When an address is set, this check is skipped and the connection attempt
        // decides.
        struct stat st {};
        if (runtime == nullptr || *runtime == '\0' ||
            ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) != 0 ||
            !S_ISSOCK(st.st_mode))
            return BusState::Absent;
    }
    ErrorHolder err;
    auto res = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, op.cancellable(), cb, data);
    });
    GPtr<GDBusConnection> bus(g_bus_get_finish(res.get(), &err.error));
    // A connection error before the deadline means no usable bus. Running out of time proves
    // nothing about the bus, so it counts as Failed.
    if (!bus) return op.timed_out() ? BusState::Failed : BusState::Absent;

    // Asks the bus daemon itself. Returns a reply the caller must unref, or null on an error, a
    // cancelled call or a reply of another type. The call consumes the floating args, so they are
    // not released here.
    auto ask = [&](const char* method, GVariant* args, const char* reply_type) -> GVariant* {
        auto r = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
            g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                   G_DBUS_CALL_FLAGS_NONE, -1, op.cancellable(), cb, data);
        });
        ErrorHolder e;
        return g_dbus_connection_call_finish(bus.get(), r.get(), &e.error);
    };
    // First question: is the service running now? A yes saves the second call.
    GVariant* owner = ask("NameHasOwner", g_variant_new("(s)", secrets_bus_name), "(b)");
    if (owner == nullptr) return BusState::Failed;
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    if (has_owner) return BusState::HasService;

    // With no owner, the service may still be startable on demand. This only reads the list; the
    // service is started later, when it is first addressed.
    GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
    if (names == nullptr) return BusState::Failed;
    BusState state = BusState::Absent;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    const char* name = nullptr;
    // "&s" borrows each string from the reply, so name is not freed and the reply is released
    // after the iterator.
    while (g_variant_iter_next(iter, "&s", &name))
        if (std::string_view(name) == secrets_bus_name) state = BusState::HasService;
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return state;
}

// Opens a new instance of the prompt-refusing type instead of libsecret's shared service, which
// would use the normal prompts. The session is what secrets are transferred through. Null on
// failure or at the deadline.
GPtr<SecretService> open_service(Operation& op) {
    auto res = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
        secret_service_open(no_prompt_service_get_type(), nullptr,
                            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                            SECRET_SERVICE_LOAD_COLLECTIONS),
                            op.cancellable(), cb, data);
    });
    ErrorHolder err;
    return GPtr<SecretService>(secret_service_open_finish(res.get(), &err.error));
}

// Owns the list and a reference to each item, so item pointers taken from it are borrowed and end
// with it.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Items of the program's schema matching the attributes; secrets loaded for unlocked ones.
bool search(Operation& op, SecretService* service, const AttributeTable& attrs, bool load_secrets,
            ItemList& out) {
    // SEARCH_ALL asks for every match instead of one. The unlock flag is left out, so locked items
    // are listed but stay locked.
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    auto res = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
        secret_service_search(service, token_schema(), attrs.table, flags, op.cancellable(), cb,
                              data);
    });
    ErrorHolder err;
    out.items = secret_service_search_finish(service, res.get(), &err.error);
    // Success is judged by the error, because a null list is also the normal answer when nothing
    // matches.
    return err.error == nullptr;
}

bool delete_item(Operation& op, SecretItem* item) {
    auto res = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
        secret_item_delete(item, op.cancellable(), cb, data);
    });
    ErrorHolder err;
    return secret_item_delete_finish(item, res.get(), &err.error) != FALSE;
}

// A missing attribute gives an empty string, so store treats an item without an address as
// belonging to another account. The value belongs to the table and is copied before the unref.
std::string attribute_of(SecretItem* item, const char* key) {
    GHashTable* attrs = secret_item_get_attributes(item);
    std::string out;
    if (attrs != nullptr) {
        if (const auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, key))) out = v;
        g_hash_table_unref(attrs);
    }
    return out;
}

// Deletes the program's unlocked items for which `drop` holds; false when one could not go.
bool delete_items(Operation& op, SecretService* service,
                  const std::function<bool(SecretItem*)>& drop) {
    AttributeTable attrs;
    // No address is set, so the search finds the program's items for whatever account; drop then
    // chooses among them.
    attrs.add("application", std::string(util::app_identifier));
    ItemList found;
    if (!search(op, service, attrs, false, found)) return false;
    bool all = true;
    for (GList* l = found.items; l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (!drop(item)) continue;
        // A locked item is not attempted, as that would call for a prompt. One failure does not
        // stop the loop: of three chosen items with one locked, two are deleted and the result is
        // false. With nothing to delete it is true.
        if (secret_item_get_locked(item) || !delete_item(op, item)) all = false;
    }
    return all;
}

// Keeps no state between calls: each method builds its own Operation, probes the bus and opens its
// own service. The Operation comes first in each method, so it outlives the service and the items.
class SecretServiceVault final : public TokenVault {
public:
    VaultLookup lookup(const std::string& email, std::chrono::milliseconds limit) override {
        Operation op(limit);
        if (auto state = probe_bus(op); state != BusState::HasService)
            return {state == BusState::Absent ? VaultOutcome::Absent : VaultOutcome::Unavailable,
                    {}};
        auto service = open_service(op);
        if (!service) return {VaultOutcome::Unavailable, {}};
        AttributeTable attrs;
        attrs.add("application", std::string(util::app_identifier));
        attrs.add("email", email);
        ItemList found;
        if (!search(op, service.get(), attrs, true, found)) return {VaultOutcome::Unavailable, {}};
        // Remembers that a match existed but could not be read. A readable item further down the
        // list still wins.
        bool locked = false;
        for (GList* l = found.items; l != nullptr; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize size = 0;
                const gchar* bytes = secret_value_get(value, &size);
                // Copies by length before the value is released, so the token does not depend on a
                // terminating null.
                VaultLookup out{VaultOutcome::Done, std::string(bytes, size)};
                secret_value_unref(value);
                return out;
            }
            locked = true;  // listed but its secret could not be read
        }
        // The distinction matters to the caller: NotFound is cached as a known empty token,
        // whereas Unavailable leaves the token unknown and open to another look-up.
        return {locked ? VaultOutcome::Unavailable : VaultOutcome::NotFound, {}};
    }

    VaultOutcome store(const std::string& email, const std::string& token,
                       std::chrono::milliseconds limit) override {
        Operation op(limit);
        if (auto state = probe_bus(op); state != BusState::HasService)
            return state == BusState::Absent ? VaultOutcome::Absent : VaultOutcome::Unavailable;
        auto service = open_service(op);
        if (!service) return VaultOutcome::Unavailable;
        // Looks up the collection behind the default alias. No such collection gives null without
        // an error, which is why the check below tests the pointer.
        auto res = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
            secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT,
                                        SECRET_COLLECTION_NONE, op.cancellable(), cb, data);
        });
        ErrorHolder err;
        GPtr<SecretCollection> collection(
            secret_collection_for_alias_finish(res.get(), &err.error));
        // No default collection, or a locked one: making or opening it would need a prompt.
        if (!collection || secret_collection_get_locked(collection.get()))
            return VaultOutcome::Unavailable;

        // One account at a time: tokens of other addresses go.
        (void)delete_items(op, service.get(),
                           [&](SecretItem* item) { return attribute_of(item, "email") != email; });

        // These attributes identify the item. One already stored for this address was spared by
        // the deletion above and is overwritten through SECRET_ITEM_CREATE_REPLACE, so saving
        // twice leaves one item.
        AttributeTable attrs;
        attrs.add("application", std::string(util::app_identifier));
        attrs.add("email", email);
        SecretValue* value =
            secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
        auto created = op.wait([&](GAsyncReadyCallback cb, gpointer data) {
            secret_item_create(collection.get(), token_schema(), attrs.table,
                               "Jeton du compte lumova", value, SECRET_ITEM_CREATE_REPLACE,
                               op.cancellable(), cb, data);
        });
        // Released after wait has returned, when the create call no longer needs it.
        secret_value_unref(value);
        ErrorHolder create_err;
        GPtr<SecretItem> item(secret_item_create_finish(created.get(), &create_err.error));
        // A null item covers a refused prompt, a service error and the deadline alike; the caller
        // then keeps the token in the file.
        return item ? VaultOutcome::Done : VaultOutcome::Unavailable;
    }

    // Takes no address and removes the program's items for all accounts. Done also covers an empty
    // store; a single locked item turns the result into Unavailable although the others are gone.
    VaultOutcome clear(std::chrono::milliseconds limit) override {
        Operation op(limit);
        if (auto state = probe_bus(op); state != BusState::HasService)
            return state == BusState::Absent ? VaultOutcome::Absent : VaultOutcome::Unavailable;
        auto service = open_service(op);
        if (!service) return VaultOutcome::Unavailable;
        return delete_items(op, service.get(), [](SecretItem*) { return true; })
                   ? VaultOutcome::Done
                   : VaultOutcome::Unavailable;
    }
};

}  // namespace

// Building the vault does not touch the bus; the first operation does. Shared ownership lets a
// detached look-up keep the vault alive even if the cache is given another one meanwhile.
std::shared_ptr<TokenVault> make_secret_service_vault() {
    return std::make_shared<SecretServiceVault>();
}

}  // namespace lumova::settings
