#pragma once
// Secrets never leave in a diagnostics report: known secret values and the usual shapes of
// credentials in logs are replaced before the report is built.
#include <string>
#include <string_view>
#include <vector>

namespace lumova::diagnostics {

inline constexpr std::string_view masked = "[masqué]";
// Known values shorter than this are too common to replace safely.
inline constexpr std::size_t min_secret_length = 8;

// Replaces every occurrence of each known secret (8 bytes or more), then, ignoring case, the
// value after "Bearer ", of an Authorization or x-lumova-install header, of --api-key, of a key
// named token, api_key, apikey, password or secret (JSON or key=value), and any install:… token.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& known);

// The known secrets of this installation: the account token, the settings' remote token,
// LUMOVA_API_TOKEN and the local server's key, when set.
std::vector<std::string> known_secrets(const std::vector<std::string>& extra = {});

}  // namespace lumova::diagnostics
