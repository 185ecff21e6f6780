#pragma once
// The CLIPBOARD selection on X11 through a connection of our own: whether its owner changed
// (XFixes selection events), and its content converted into a property of a window of ours, the
// owner's INCR transfer counted as it comes and given up past a byte budget or a time limit. GTK
// assembles a transfer whole in memory before it hands anything over, so an owner sending
// without end would take all of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::shell {

enum class XReadOutcome {
    Ok,
    Empty,       // no owner, the target refused, or nothing in it
    Hung,        // the owner did not answer a step in time
    OverBudget,  // the content passed the byte budget, or `keep_going` refused its start
    Unavailable  // no X connection of our own
};

struct XRead {
    XReadOutcome outcome = XReadOutcome::Unavailable;
    std::string bytes;
};

// Each step of a transfer (the owner's answer, every chunk) within this, the whole within
// x_transfer_limit.
inline constexpr std::chrono::milliseconds x_step_limit{1000};
inline constexpr std::chrono::milliseconds x_transfer_limit{3000};

// Whether this process's display is X11 and the connection of our own is open.
bool x_selection_available();

// Text: UTF8_STRING, then "text/plain;charset=utf-8", then STRING (Latin-1, made UTF-8), the
// first the owner offers; invalid UTF-8 gives Empty.
XRead x_read_text(std::size_t budget);
// The bytes of one target. `keep_going`, given the bytes so far after each chunk, can end the
// transfer early (OverBudget).
XRead x_read_target(std::string_view target, std::size_t budget,
                    const std::function<bool(std::string_view)>& keep_going = {});

// Moves each time the selection's owner is set (even to the same window again), and when it
// goes away; none without XFixes.
std::optional<std::uint64_t> x_selection_changes();
// The window that set the selection last, as of those events (0 once it went); none without
// XFixes.
std::optional<std::uint64_t> x_selection_owner();

}  // namespace lumova::shell
