#pragma once
// Reads of the CLIPBOARD selection, which another program answers (or never does), each within
// a byte budget. On X11 a read is a conversion of our own (shell/x_selection.hpp), bounded in
// bytes as the owner sends them and in time at each step; only a read on the GUI thread while
// this process owns the selection goes through GTK, which answers it from memory. Elsewhere
// every read is a GTK request, sent by the GUI thread and bounded by clipboard_read_limit from
// then on: off the GUI thread the caller waits for the answer (and at most clipboard_send_limit
// for the GUI thread to send it); on it the loop keeps turning until the answer or the limit.
// One request per kind is out at a time: a read while an unanswered one is out shares it (and
// its limit), so a hung owner never collects requests; its budget is checked once GTK has
// assembled it, since GTK cannot stop a transfer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::shell {

inline constexpr std::chrono::milliseconds clipboard_read_limit{1000};
// A busy GUI thread that has not sent the request by then gives no value, and does not count as
// the owner not answering.
inline constexpr std::chrono::milliseconds clipboard_send_limit{2000};

// A text past this, or a picture's bytes past the file reader's size limit, is not taken: the
// transfer stops there and the read gives nothing.
inline constexpr std::size_t clipboard_text_budget = 16u << 20;
inline constexpr std::size_t clipboard_picture_budget = 50u << 20;

enum class SelectionKind { Text, Png };

// Given the bytes received so far; false gives the read up (a picture's header that states too
// large a size).
using SelectionCheck = std::function<bool(std::string_view)>;

// The selection's text or PNG bytes; nothing when it holds none, its owner did not answer in
// time, the request was not sent in time, or the content passed its budget or `keep_going`. The
// first unanswered (or too large) read after an answered one logs one line.
std::optional<std::string> read_selection(SelectionKind kind,
                                          const SelectionCheck& keep_going = {});
// True while the latest read found the owner not answering.
bool clipboard_owner_hung();

// Moves whenever the selection's owner is set again or goes (X11: XFixes events on a connection
// of our own; elsewhere GTK's owner-change); none while that cannot be told, in which case only
// reading the content tells a change.
std::optional<std::uint64_t> clipboard_change_count();
// Who set the selection last (X11: its window), to tell an owner setting it again from another
// one; none where that cannot be told.
std::optional<std::uint64_t> clipboard_owner_id();

}  // namespace lumova::shell
