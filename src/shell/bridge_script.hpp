#pragma once
#include <string>
#include <string_view>

namespace lumova::shell {

// Name of the script-message handler the pages post their calls to.
inline constexpr const char* bridge_handler_name = "lumova";

// The script run at document start in the app windows, before any page script: it defines
// window.__LUMOVA__ (label, version, invoke, listen, Channel) and the inbound entry the shell
// calls with batches of events and channel messages.
std::string bridge_script(std::string_view label, std::string_view version);

}  // namespace lumova::shell
