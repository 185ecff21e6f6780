#pragma once
// The settings' side of the token vault: what a load puts into the account, what a save writes
// into the file. Used only by settings.cpp.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "settings/records.hpp"

namespace lumova::settings::detail {

// After reading the file: a token found in it is kept (and moves to the vault at the next
// save); an empty one is filled from the cache, or marked unknown (a look-up is scheduled).
void fill_token_on_load(std::optional<Account>& account);

// The token to write into the file for this account: "" once the vault holds it; the token
// itself where no secret store exists or it refused it; for an unknown token, whatever the
// file already held. Signing out (no account, where `previous_record` holds one) clears the
// vault; callers pass the previous record only when it reads as a record.
std::string token_for_file(const std::optional<Account>& account,
                           const nlohmann::ordered_json* previous_record);

// A look-up now, waiting at most the look-up limit; fills the cache.
void look_up_now(const std::string& email);

}  // namespace lumova::settings::detail
