#pragma once
// The client of the account side of the cloud service: sign-in by e-mailed code, the account's
// snapshot, sign-out, and the local sign-out when the service no longer accepts the token.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "util/page_names.hpp"

namespace lumova::account {

using Json = nlohmann::ordered_json;
using AccountResult = std::expected<Json, std::string>;

inline constexpr std::chrono::seconds request_timeout{30};
inline constexpr std::chrono::milliseconds refresh_debounce{800};

enum class Method { Get, Post };

// One exchange with the service: base address and language header always, the token when
// `authenticated`; a 401 to a request that carried the token signs the user out.
AccountResult account_request(shell::App& app, Method method, std::string_view path,
                              const std::optional<Json>& body, bool authenticated);

// The stored snapshot after a refresh; nothing when nobody is signed in (nothing is sent).
std::expected<std::optional<Json>, std::string> fetch_account_me(shell::App& app);

// Schedules one refresh 800 ms after the last of a burst of calls; returns at once.
void account_refresh_debounced(shell::App& app);

// Forgets the account and its snapshot locally and tells the pages.
void emit_account_changed(shell::App& app);

// The command bodies.
AccountResult account_request_code(shell::App& app, const std::string& email);
AccountResult account_verify(shell::App& app, const std::string& email, const std::string& code);
AccountResult account_logout(shell::App& app);
AccountResult account_refresh(shell::App& app);

// The service's clock minus ours, in milliseconds, from the last usable `Date` header.
std::int64_t clock_offset_ms();

// What the bodies need of the program above them: the compte_cree event, and the token removed
// from the kept-aside copies of the settings. Managed on the App by src/lib; not managed, or
// unset, nothing is done.
struct AccountHooks {
    std::function<void(shell::App&, const std::string& name)> record_event;
    std::function<void(const std::string& token)> forget_token;
};

// Tests replace these: by default the event goes to every window, with the durations above.
struct AccountSeams {
    std::function<void(shell::App&)> emit_account = [](shell::App& app) {
        app.emit(util::names::lumova_account, nullptr);
    };
    std::chrono::milliseconds debounce = refresh_debounce;
    std::chrono::milliseconds timeout = request_timeout;
};
void set_account_seams(AccountSeams seams);
AccountSeams account_seams();

}  // namespace lumova::account
