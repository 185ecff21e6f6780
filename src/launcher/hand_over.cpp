// A later launch while an instance runs only passes its command line on: it does so with GIO
// alone, before the display is opened and GTK is set up, so a summon costs the running instance's
// answer and little more.
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/hand_over.hpp"

namespace lumova::launcher {
namespace {

// What a GTK application adds for its running instance: the launcher's start-up notification,
// so that the window it shows may take the focus.
struct ForwarderClass {
    GApplicationClass parent_class;
};
struct Forwarder {
    GApplication parent_instance;
};

G_DEFINE_TYPE(Forwarder, forwarder, G_TYPE_APPLICATION)

void forwarder_add_platform_data(GApplication* app, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(forwarder_parent_class)->add_platform_data(app, builder);
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    if (startup_id && g_utf8_validate(startup_id, -1, nullptr)) {
        g_variant_builder_add(builder, "{sv}", "desktop-startup-id",
                              g_variant_new_string(startup_id));
    }
}

void forwarder_class_init(ForwarderClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = forwarder_add_platform_data;
}

void forwarder_init(Forwarder*) {}

// The bus daemon answers at once; a hung one must not hold a launch.
constexpr int owner_query_ms = 1000;

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, owner_query_ms, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

std::optional<int> hand_over_to_running_instance(const std::string& identifier,
                                                 const std::vector<std::string>& argv) {
    if (!g_application_id_is_valid(identifier.c_str())) return std::nullopt;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;  // the full start reports it
    const bool running = name_has_owner(bus, identifier);
    g_object_unref(bus);
    if (!running) return std::nullopt;

    auto* app = G_APPLICATION(g_object_new(forwarder_get_type(), "application-id",
                                           identifier.c_str(), "flags",
                                           G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    if (!g_application_register(app, nullptr, nullptr) || !g_application_get_is_remote(app)) {
        // The instance ended meanwhile: giving the name back lets the full start take it.
        g_object_unref(app);
        return std::nullopt;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int status = g_application_run(app, static_cast<int>(argv.size()), args.data());
    g_object_unref(app);
    return status;
}

}  // namespace lumova::launcher
