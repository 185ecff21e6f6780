#pragma once
// Reads of the CLIPBOARD selection, which another program answers (or never does). Every read
// is a GTK request, sent by the GUI thread and bounded by clipboard_read_limit from then on: off
// the GUI thread the caller waits for the answer (and at most clipboard_send_limit for the GUI
// thread to send it); on it the loop keeps turning until the answer or the limit. One request
// per kind is out at a time: a read while an unanswered one is out shares it (and its limit), so
// a hung owner never collects requests.
#include <chrono>
#include <optional>
#include <string>

namespace lumova::shell {

inline constexpr std::chrono::milliseconds clipboard_read_limit{1000};
// A busy GUI thread that has not sent the request by then gives no value, and does not count as
// the owner not answering.
inline constexpr std::chrono::milliseconds clipboard_send_limit{2000};

enum class SelectionKind { Text, Png };

// The selection's text or PNG bytes; nothing when it holds none, its owner did not answer in
// time or the request was not sent in time. The first unanswered read after an answered one logs
// one line.
std::optional<std::string> read_selection(SelectionKind kind);
// True while the latest read found the owner not answering.
bool clipboard_owner_hung();

}  // namespace lumova::shell
