#pragma once
// The clipboard through the keyboard-access session: reading one type, offering our text, serving
// other applications' pastes, and capturing the focused application's selection for a summon.
#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/portal/session.hpp"
#include "shell/app.hpp"
#include "shell/clipboard_read.hpp"

namespace lumova::os {

// The types clipboard text is read and offered under, in order.
inline constexpr std::array<std::string_view, 3> text_mime_types{"text/plain;charset=utf-8",
                                                                 "text/plain", "UTF8_STRING"};

struct SelectionCapture {
    enum class Kind { Text, Files };
    Kind kind = Kind::Text;
    std::string text;                 // Text: never empty
    std::optional<std::string> html;  // Text: never empty when present
    std::vector<std::string> paths;   // Files: 1 to 50 existing regular files
};

// A read ends after this long or this many bytes, as no text: an owner that never writes must
// not hang a summon, and a huge clipboard is not taken whole (the same budget as the shell's
// reads).
struct ReadLimits {
    std::chrono::milliseconds time{3000};
    std::size_t bytes = shell::clipboard_text_budget;
};
ReadLimits& read_limits();  // tests shorten them

struct ClipboardRead {
    std::optional<std::string> text;  // none: no text in that type
    bool timed_out = false;           // the owner kept the descriptor past the limit
};

// One type of the clipboard, bounded by `limit` (and read_limits()).
ClipboardRead portal_clipboard_read(const portal::PortalSession& session, std::string_view mime,
                                    std::optional<std::chrono::milliseconds> limit = {});
// The first text of the text types; a read that timed out ends the round.
ClipboardRead portal_clipboard_read_text(const portal::PortalSession& session);

// Stores the text in the session's offer, then declares the types; the outcome is not told.
void portal_clipboard_write(const portal::PortalSession& session, const std::string& text,
                            const std::optional<std::string>& html);

// Serves `SelectionTransfer` of its own session only, one at a time; a write is non-blocking
// and ends after `write_limit` as a failed transfer. Given to the session's starter.
void start_selection_transfer_server(portal::ClipboardProxy proxy, std::string session_path,
                                     std::shared_ptr<portal::ClipboardOffer> offer,
                                     std::shared_ptr<std::atomic<bool>> closed);
std::chrono::milliseconds& transfer_write_limit();  // 5 s; tests shorten it

// Turns a copied text into the paths of a file list (none: not one).
using FileListParser = std::function<std::optional<std::vector<std::string>>(const std::string&)>;
// What the capture needs of the captured files' reading, which sits above it: managed on the App
// by src/lib. Not managed, or no parser: never a file list.
struct FileListHooks {
    FileListParser parse;
};
std::optional<std::vector<std::string>> parse_file_list(const shell::App& app,
                                                        const std::string& text);

// One capture attempt on one session; the failure of the portal call that failed.
std::expected<std::optional<SelectionCapture>, std::string> read_selection_via_portal(
    const shell::App& app, const portal::PortalSession& session, bool keys_released);

// The whole capture on the calling thread; every failure is logged and gives none.
std::optional<SelectionCapture> capture_selection(shell::App& app);

// The wait schedule of one capture: before the first Ctrl+C, then after each one.
struct CaptureSchedule {
    std::chrono::milliseconds before{0};
    std::vector<std::chrono::milliseconds> waits;
};
CaptureSchedule capture_schedule(bool keys_released);

}  // namespace lumova::os
