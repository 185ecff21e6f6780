#pragma once
// Whether a model call may go out for this user: one rule for the bar's requests, drafts and the
// agenda.
#include <optional>
#include <string>

#include "settings/settings.hpp"

namespace lumova::routing {

// The error text that stops the call, or none. Offline nothing stops it; a keyring that has not
// given the account's token yet stops it with its own sentence; an onboarded user with neither
// account nor token (white space counts as none) must sign in first.
std::optional<std::string> account_gate(const settings::Settings& settings, bool offline);

}  // namespace lumova::routing
