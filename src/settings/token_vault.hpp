#pragma once
// Where the account's bearer token is kept: the desktop's Secret Service, not settings.json.
// The file keeps "token": "" while the token lives in the secret store; only where no Secret
// Service exists on the session bus does the token stay in the file (0600).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace lumova::settings {

enum class VaultOutcome : std::uint8_t {
    Done,         // looked up (token filled), stored or cleared
    NotFound,     // no token stored for that account
    Unavailable,  // a secret store exists but is locked, slow or failing: try again later
    Absent,       // no Secret Service on the session bus at all
};

struct VaultLookup {
    VaultOutcome outcome = VaultOutcome::Unavailable;
    std::string token;
};

class TokenVault {
public:
    virtual ~TokenVault() = default;
    // Every call returns within about `limit` and never asks the user anything.
    virtual VaultLookup lookup(const std::string& email, std::chrono::milliseconds limit) = 0;
    // Replaces the program's stored token (one account at a time).
    virtual VaultOutcome store(const std::string& email, const std::string& token,
                               std::chrono::milliseconds limit) = 0;
    // Removes every account token of the program.
    virtual VaultOutcome clear(std::chrono::milliseconds limit) = 0;
};

// The desktop's Secret Service on the session bus (libsecret), refusing every prompt.
std::shared_ptr<TokenVault> make_secret_service_vault();

// Replaces the vault (tests); null means no secret store at all. Forgets the cached token.
void set_token_vault(std::shared_ptr<TokenVault> vault);

struct TokenTiming {
    std::chrono::milliseconds lookup_limit{2000};
    std::chrono::milliseconds retry_interval{30000};  // between two failed look-ups or stores
};
inline constexpr TokenTiming default_token_timing{};
void set_token_timing(TokenTiming timing);

// Forgets the cached token and the outcome of earlier look-ups (tests).
void reset_token_cache();

}  // namespace lumova::settings
