/*
 * Starts a private dbus-daemon in a temporary directory and, on request, a fake portal process on
 * it, then steers that portal with blocking D-Bus calls. The constructor works in stages, and a
 * stage that fails returns early with ok_ still false. The address printed by the daemon feeds the
 * environment variable, the control connection and the portal's environment. The test-facing calls
 * go through control() on that connection, and the destructor takes the pieces down, clients
 * before the bus.
 */
#include "fakes/portal/portal_bus.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace lumova::test {

namespace {
// Reads byte by byte so that nothing after the newline is consumed. On end of file or timeout it
// returns what has arrived so far, which may be empty or half a line. Polling in 50 ms slices lets
// the deadline be checked again while the child is silent.
std::string read_line(int fd, std::chrono::milliseconds limit) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}
}  // namespace

PortalBus::PortalBus(const nlohmann::json& script_keys, bool start_portal) {
    char tmpl[] = "/tmp/lumova-portal-bus.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    util::Command d;
    // --nofork keeps the daemon as our direct child, so kill() and wait() reach it. The address
    // printed on descriptor 1 arrives through the pipe and also tells us that the daemon is up.
    d.argv = {"dbus-daemon", "--session",         "--nofork",
              "--nopidfile", "--print-address=1", "--address=unix:path=" + dir_ + "/bus"};
    d.stdout_mode = util::Stdio::Pipe;
    d.kill_with_parent = true;
    auto daemon = util::spawn_process(d);
    if (!daemon) return;
    daemon_ = std::move(*daemon);
    address_ = read_line(daemon_->stdout_fd(), std::chrono::seconds(10));
    if (address_.empty()) return;
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The message bus flag makes GIO send the Hello call that gives this connection its own unique
    // name on the bus.
    control_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!control_) return;
    if (!start_portal) {
        ok_ = true;
        return;
    }
    util::Command p;
    p.argv = {LUMOVA_FAKE_PORTAL, "--script", script_keys.dump()};
    auto env = util::current_environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    p.env = env;
    p.stdout_mode = util::Stdio::Pipe;
    p.stderr_mode = util::Stdio::Inherit;
    p.kill_with_parent = true;
    auto portal = util::spawn_process(p);
    if (!portal) return;
    portal_ = std::move(*portal);
    // An early exit, a timeout or any other first line leaves ok_ false.
    ok_ = read_line(portal_->stdout_fd(), std::chrono::seconds(10)) == "ready";
}

PortalBus::~PortalBus() {
    if (control_) {
        g_dbus_connection_close_sync(control_, nullptr, nullptr);
        g_object_unref(control_);
    }
    stop_portal();
    if (daemon_) {
        daemon_->kill(SIGTERM);
        daemon_->wait();
    }
    if (old_address_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// The reset makes a second call do nothing, so the destructor can follow a test that has already
// stopped the portal.
void PortalBus::stop_portal() {
    if (portal_) {
        portal_->kill(SIGTERM);
        portal_->wait();
        portal_.reset();
    }
}

// Blocks for up to 10 seconds. The caller owns the returned reply and must unref it; null means
// the call failed or the reply had another type than reply_type, and the error is already printed.
GVariant* PortalBus::control(const char* method, GVariant* params, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        control_, "org.freedesktop.portal.Desktop", "/io/lumova/FakePortal", "io.lumova.FakePortal",
        method, params, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        10000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "fake portal %s: %s\n", method, error ? error->message : "?");
        g_clear_error(&error);
    }
    return reply;
}

void PortalBus::script(const nlohmann::json& keys) {
    if (auto r = control("Script", g_variant_new("(s)", keys.dump().c_str()), "()"))
        g_variant_unref(r);
}
void PortalBus::activate(const std::string& id, std::uint64_t ts) {
    if (auto r = control("Activate", g_variant_new("(st)", id.c_str(), ts), "()"))
        g_variant_unref(r);
}
void PortalBus::deactivate(const std::string& id, std::uint64_t ts) {
    if (auto r = control("Deactivate", g_variant_new("(st)", id.c_str(), ts), "()"))
        g_variant_unref(r);
}
void PortalBus::change_shortcuts(const nlohmann::json& list) {
    if (auto r = control("ChangeShortcuts", g_variant_new("(s)", list.dump().c_str()), "()")) {
        g_variant_unref(r);
    }
}
void PortalBus::close_session(const std::string& kind) {
    if (auto r = control("CloseSession", g_variant_new("(s)", kind.c_str()), "()"))
        g_variant_unref(r);
}
std::optional<std::string> PortalBus::paste(const std::string& mime) {
    GVariant* r = control("Paste", g_variant_new("(s)", mime.c_str()), "(s)");
    if (!r) return std::nullopt;
    const gchar* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    // "&s" borrows the text from the reply, so it is copied before the unref.
    std::string out = s;
    g_variant_unref(r);
    return out;
}
nlohmann::json PortalBus::journal() {
    GVariant* r = control("Journal", nullptr, "(s)");
    if (!r) return nlohmann::json::object();
    const gchar* s = nullptr;
    g_variant_get(r, "(&s)", &s);
    // With exceptions off, malformed text yields a discarded value instead of a throw; a failed
    // call yields an empty object above.
    auto j = nlohmann::json::parse(s, nullptr, false);
    g_variant_unref(r);
    return j;
}

}  // namespace lumova::test
