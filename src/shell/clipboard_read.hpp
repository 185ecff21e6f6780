#pragma once
// Reads of the CLIPBOARD selection, which another program answers (or never does). Every read
// is a GTK request bounded by clipboard_read_limit: off the GUI thread the caller waits for the
// answer; on it the loop keeps turning until the answer or the limit. One request per kind is
// out at a time: a read while an unanswered one is out shares it (and its limit), so a hung owner
// never collects requests.
#include <chrono>
#include <optional>
#include <string>

namespace lumova::shell {

inline constexpr std::chrono::milliseconds clipboard_read_limit{1000};

enum class SelectionKind { Text, Png };

// The selection's text or PNG bytes; nothing when it holds none or its owner did not answer in
// time. The first unanswered read after an answered one logs one line.
std::optional<std::string> read_selection(SelectionKind kind);
// True while the latest read found the owner not answering.
bool clipboard_owner_hung();

}  // namespace lumova::shell
