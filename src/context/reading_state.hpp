#pragma once
// The state of a company-site reading, shared by the refresh, the reading task and
// `context_status`; not stored.
#include <optional>
#include <string>

namespace lumova::context {

// A site reading runs.
bool context_reading();
// Sets the flag; true when this call set it, false when a reading already ran.
bool begin_context_reading();
void end_context_reading();

// The message of the last failed reading, if any.
std::optional<std::string> context_error();
// Replaces any previous message.
void set_context_error(std::string message);
void clear_context_error();

}  // namespace lumova::context
