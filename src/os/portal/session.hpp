#pragma once
// The one keyboard-access portal session of the process (RemoteDesktop keyboard + Clipboard):
// opened when first needed, with the desktop's restore token so the user is asked once, reused
// until the desktop closes it, reopened at the next need.
//
// Lock order: the slot's mutex is released before the keyboard lock is taken, and
// ensure_portal_session is never called while holding the keyboard lock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/portal/client.hpp"
#include "shell/app.hpp"

namespace lumova::os::portal {

inline constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* clipboard_interface = "org.freedesktop.portal.Clipboard";
inline constexpr std::string_view restore_token_key = "remoteDesktopRestoreToken";

inline constexpr std::int32_t keysym_control_l = 0xFFE3;
inline constexpr std::int32_t keysym_c = 0x63;
inline constexpr std::int32_t keysym_v = 0x76;

// What we offer on the clipboard: the text and its optional HTML form.
struct ClipboardOffer {
    std::mutex mutex;
    std::string text;
    std::optional<std::string> html;
};

// A Clipboard interface of the portal, reached through the shared connection.
struct ClipboardProxy {
    std::shared_ptr<PortalClient> client;
    std::uint32_t version = 0;
};

struct PortalSession {
    std::shared_ptr<PortalClient> client;  // carries the RemoteDesktop and Clipboard interfaces
    std::uint32_t remote_desktop_version = 0;
    std::uint32_t clipboard_version = 0;
    std::string session;  // the session object's path: `session_handle` of every call
    std::shared_ptr<ClipboardOffer> offer;
    std::shared_ptr<std::atomic<bool>> closed;

    bool is_closed() const { return closed->load(); }
    void mark_closed() const { closed->store(true); }
};

// Started for each opened session with its second Clipboard proxy (the selection-transfer
// server).
using SelectionTransferStarter = std::function<void(ClipboardProxy proxy, std::string session_path,
                                                    std::shared_ptr<ClipboardOffer> offer,
                                                    std::shared_ptr<std::atomic<bool>> closed)>;
// What an opening needs of the selection layer above it: managed on the App by src/lib. Not
// managed, or no starter: nothing is started.
struct SessionHooks {
    SelectionTransferStarter start_selection_transfer;
};

// An open session, or "Accès au clavier refusé : {error}" in the UI language. Callers wait
// (without polling) while another caller opens one; only one opening runs at a time.
std::expected<std::shared_ptr<PortalSession>, std::string> ensure_portal_session(shell::App& app);

// Looks without opening: `fn` gets the open session, or null. Never blocks its thread: during an
// opening the look is queued and runs on the blocking pool once the opening has ended.
void look_portal_session(std::function<void(std::shared_ptr<PortalSession>)> fn);

// One process-wide lock around each key sequence, so a lone tap never lands inside a chord.
std::unique_lock<std::mutex> lock_keyboard();

// One key event (no lock taken).
std::expected<void, std::string> notify_keysym(const PortalSession& session, std::int32_t keysym,
                                               std::uint32_t state);

// Key events in order (no lock taken): all but the last go out without waiting for their reply,
// the last one's reply says the portal has run them all.
std::expected<void, std::string> notify_keysyms(
    const PortalSession& session,
    const std::vector<std::pair<std::int32_t, std::uint32_t>>& events);

struct KeyFailure {
    int step = 0;  // 1 to 4: the event that failed (the earlier ones were sent)
    std::string error;
};

// Control_L down, key down, key up, Control_L up, under the keyboard lock; the first failure
// ends the sequence.
std::expected<void, KeyFailure> send_ctrl_key(const PortalSession& session, std::int32_t keysym);

// A UUID written 8-4-4-4-12 in hexadecimal: the only restore-token shape a portal accepts.
bool is_uuid_shaped(std::string_view token);

// Empties the slot (tests start a new bus for each case).
void reset_portal_session();

}  // namespace lumova::os::portal
