// A status-notifier watcher on the session bus (org.kde.StatusNotifierWatcher): it answers
// RegisterStatusNotifierItem and says a host is registered, which is all an indicator needs to
// show itself. Prints "ready" once it owns its name and "item <bus name> <path>" for each item,
// then runs until its standard input closes or it is killed.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// main() parses this and registers its first interface. GDBus checks calls against it before
// on_call runs, so the single string argument can be unpacked there without a type check.
constexpr const char* introspection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Filled by on_call and read by on_get. Both run on the main loop's thread, so no lock is needed.
// An item that registers twice is listed twice.
std::vector<std::string> items;
GMainLoop* loop = nullptr;

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
             const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const char* arg = nullptr;
        // "&s" borrows the string from params: arg is not freed and is valid only as long as
        // params is.
        g_variant_get(params, "(&s)", &arg);
        // The argument is an object path (then the sender is the bus name) or a bus name.
        std::string service = arg[0] == '/' ? std::string(sender) : std::string(arg);
        std::string path = arg[0] == '/' ? std::string(arg) : std::string("/StatusNotifierItem");
        // From sender ":1.42", the argument "/Item" is stored as ":1.42/Item"; the argument
        // "org.app.Tray" is stored as "org.app.Tray/StatusNotifierItem".
        items.push_back(service + path);
        std::printf("item %s %s\n", service.c_str(), path.c_str());
        // Standard output is fully buffered when it is a pipe; without the flush a waiting reader
        // would not see the line.
        std::fflush(stdout);
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", (service + path).c_str()), nullptr);
    }
    // RegisterStatusNotifierHost comes straight here and changes nothing. An invocation has to be
    // answered, or its caller would wait until its own timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The item list is the fall-through case, the one declared property not tested by name. GDBus
// takes over the returned variant.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                 GError**, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
}

// There is no setter, as the declared properties are read-only.
const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};

// Nothing is read from the input: the watch includes G_IO_IN, so incoming data ends the program
// just as a hang-up does.
gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "sni_watcher: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The object is exported before the name is requested, so a client that sees the name appear
    // finds the object behind it.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "sni_watcher: %s\n", error->message);
        return 1;
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    // An answer other than 1 means the name is not ours; the program then exits with 1 and never
    // prints "ready".
    if (code != 1) {
        std::fprintf(stderr, "sni_watcher: name taken (%u)\n", code);
        return 1;
    }
    // Calls that arrive between this line and the start of the loop wait in the main context and
    // are handled once it runs.
    std::printf("ready\n");
    std::fflush(stdout);
    loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR | G_IO_IN), on_stdin, nullptr);
    g_main_loop_run(loop);
    return 0;
}
