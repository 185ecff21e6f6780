#pragma once
// The one private session-bus connection that carries all portal traffic. Its own thread runs
// the connection's main context, where signal callbacks only hand items on; method calls block
// their caller (never the GUI thread, never this thread).
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumova::os::portal {

inline constexpr const char* portal_bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* portal_object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* request_interface = "org.freedesktop.portal.Request";
inline constexpr const char* session_interface = "org.freedesktop.portal.Session";

// A GVariant owned by reference counting (floating references are sunk).
using Variant = std::shared_ptr<GVariant>;
Variant take_variant(GVariant* v);

// How long a request's `Response` is awaited; none: until it comes, the portal leaves the bus or
// the connection closes (the user's permission dialogs).
inline constexpr std::optional<std::chrono::milliseconds> response_wait_default{
    std::chrono::seconds(10)};
inline constexpr std::optional<std::chrono::milliseconds> response_wait_dialog{};
// Method calls: D-Bus's own default, so a portal still starting at log-in gets its time.
inline constexpr int call_timeout_default = -1;

struct Fds {
    std::vector<int> fds;  // owned by the receiver
};

class PortalClient : public std::enable_shared_from_this<PortalClient> {
public:
    ~PortalClient();
    // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS on a connection of our own.
    static std::expected<std::shared_ptr<PortalClient>, std::string> connect();

    const std::string& unique_name() const { return unique_name_; }
    // False once the connection closed.
    bool alive() const;

    // A method of the portal object (or of `path`), with the reply checked against `reply_type`.
    std::expected<Variant, std::string> call(const char* interface, const char* method,
                                             GVariant* params, const char* reply_type,
                                             int timeout_ms = call_timeout_default,
                                             const char* path = portal_object_path);
    // The same with descriptors going out and coming back.
    std::expected<Variant, std::string> call_fds(const char* interface, const char* method,
                                                 GVariant* params, const char* reply_type,
                                                 const std::vector<int>& fds_out, Fds* fds_in,
                                                 int timeout_ms = call_timeout_default,
                                                 const char* path = portal_object_path);

    // A method sent without waiting for (or asking for) its reply: it goes out after every call
    // already sent on this connection and before any later one, so the portal runs it in order.
    void send(const char* interface, const char* method, GVariant* params,
              const char* path = portal_object_path);

    // The interface's `version` property: fails when the portal lacks the interface.
    std::expected<std::uint32_t, std::string> version(const char* interface);

    // A fresh random token of letters and digits, valid as an object-path element.
    static std::string new_token();
    std::string request_path(const std::string& token) const;
    std::string session_path(const std::string& token) const;

    // A request call: `params` receives the fresh handle token and builds the arguments (the
    // options must carry `handle_token`). Subscribes to `Response` before calling; answers the
    // results of a success (code 0), or the description of what went wrong.
    std::expected<Variant, std::string> call_request(
        const char* interface, const char* method,
        const std::function<GVariant*(const std::string& handle_token)>& params,
        std::optional<std::chrono::milliseconds> response_wait = response_wait_default,
        int timeout_ms = call_timeout_default);

    // CreateSession on `interface` with a fresh session token: the new session's object path,
    // from the results' `session_handle` (a string or an object path), else from the token.
    std::expected<std::string, std::string> create_session(const char* interface);

    // Signals of the portal (sender checked against the portal's current owner, so another
    // connection cannot speak for it), on `path` (any when empty). The callback runs on the
    // connection's thread and must only hand the item on. 0 on failure.
    using SignalFn = std::function<void(GVariant* params)>;
    std::expected<unsigned, std::string> subscribe(const std::string& path, const char* interface,
                                                   const char* member, SignalFn fn);
    void unsubscribe(unsigned id);

    // Called (on the connection's thread) when the portal leaves the bus or the connection
    // closes; the returned id removes it.
    unsigned on_lost(std::function<void(const std::string& why)> fn);
    void remove_on_lost(unsigned id);

    // Runs fn on the connection's thread and waits for it.
    void run_on_thread(const std::function<void()>& fn);

    struct Waiter;

private:
    PortalClient() = default;
    void lost(const std::string& why);
    bool from_portal(const char* sender);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::string unique_name_;
    unsigned owner_watch_ = 0;
    unsigned closed_handler_ = 0;

    mutable std::mutex mutex_;
    std::string owner_;  // the portal's unique name, empty while it has none
    bool closed_ = false;
    unsigned next_lost_id_ = 1;
    std::vector<std::pair<unsigned, std::function<void(const std::string&)>>> lost_handlers_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
    std::vector<unsigned> subscriptions_;  // unsubscribed when the client goes

    struct Subscription;
    friend struct Subscription;
};

// The process-wide client, connected on first use (again after its connection closed).
std::expected<std::shared_ptr<PortalClient>, std::string> portal_client();
// Drops the process-wide client (tests start a new bus for each case).
void reset_portal_client();

// The options dictionary builder's common entries.
GVariant* string_variant(const std::string& s);

}  // namespace lumova::os::portal
