#pragma once
// One private dbus-daemon with lumova-fake-portal on it, for one test. The process's
// DBUS_SESSION_BUS_ADDRESS points at it while the object lives.
#include <gio/gio.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/process.hpp"

namespace lumova::test {

class PortalBus {
public:
    // `start_portal` false: the bus only (no portal service).
    explicit PortalBus(const nlohmann::json& script = nlohmann::json::object(),
                       bool start_portal = true);
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

    void script(const nlohmann::json& keys);
    void activate(const std::string& id, std::uint64_t timestamp);
    void deactivate(const std::string& id, std::uint64_t timestamp);
    void change_shortcuts(const nlohmann::json& list);
    void close_session(const std::string& kind);
    std::optional<std::string> paste(const std::string& mime);
    nlohmann::json journal();
    // A connection of the test's own (another sender than the program's).
    GDBusConnection* connection() const { return control_; }
    // Stops the portal service (its name leaves the bus).
    void stop_portal();

private:
    GVariant* control(const char* method, GVariant* params, const char* reply_type);
    std::string dir_;
    std::string address_;
    std::optional<util::Child> daemon_;
    std::optional<util::Child> portal_;
    GDBusConnection* control_ = nullptr;
    std::optional<std::string> old_address_;
    bool ok_ = false;
};

}  // namespace lumova::test
