#include "settings/account_token.hpp"

#include <mutex>
#include <utility>

#include "log/log.hpp"
#include "settings/token_vault.hpp"
#include "util/runtime.hpp"

namespace lumova::settings {
namespace {

using Clock = std::chrono::steady_clock;

// What this process knows of the account token. Never holds the lock during a vault call.
struct Cache {
    std::mutex lock;
    bool vault_configured = false;
    std::shared_ptr<TokenVault> vault;
    TokenTiming timing = default_token_timing;

    std::optional<std::string> email;  // the account the entry is for
    bool known = false;
    std::string token;
    bool in_vault = false;  // the vault holds exactly this token
    bool absent = false;    // no Secret Service on the session bus
    bool absent_logged = false;
    bool lookup_running = false;
    std::optional<Clock::time_point> last_lookup;
    std::optional<Clock::time_point> last_failed_store;
    bool unavailable_logged = false;  // said once until the vault takes a token again
};

Cache& cache() {
    static Cache* c = new Cache();  // outlives every thread that may still use it at exit
    return *c;
}

std::shared_ptr<TokenVault> vault_locked(Cache& c) {
    if (!c.vault_configured) {
        c.vault = make_secret_service_vault();
        c.vault_configured = true;
    }
    return c.vault;
}

void note_absent_locked(Cache& c) {
    c.absent = true;
    if (!c.absent_logged) {
        c.absent_logged = true;
        log::log_line(
            "Aucun trousseau de clés (Secret Service) sur la session : le jeton du compte "
            "reste dans settings.json.");
    }
}

void apply_lookup(const std::string& email, const VaultLookup& found) {
    Cache& c = cache();
    std::lock_guard lock(c.lock);
    c.lookup_running = false;
    c.last_lookup = Clock::now();
    if (found.outcome == VaultOutcome::Absent) {
        note_absent_locked(c);
        return;
    }
    if (found.outcome == VaultOutcome::Unavailable) return;
    c.absent = false;
    // A newer token (a sign-in, a save) wins over what the vault said.
    if (c.email && (*c.email != email || c.known)) return;
    c.email = email;
    c.known = true;
    c.token = found.outcome == VaultOutcome::Done ? found.token : std::string();
    c.in_vault = found.outcome == VaultOutcome::Done;
}

}  // namespace

void set_token_vault(std::shared_ptr<TokenVault> vault) {
    Cache& c = cache();
    std::lock_guard lock(c.lock);
    c.vault = std::move(vault);
    c.vault_configured = true;
    c.email.reset();
    c.known = c.in_vault = c.absent = c.absent_logged = c.lookup_running = c.unavailable_logged = false;
    c.token.clear();
    c.last_lookup.reset();
    c.last_failed_store.reset();
}

void set_token_timing(TokenTiming timing) {
    Cache& c = cache();
    std::lock_guard lock(c.lock);
    c.timing = timing;
}

void reset_token_cache() {
    Cache& c = cache();
    std::lock_guard lock(c.lock);
    c.email.reset();
    c.known = c.in_vault = c.absent = c.absent_logged = c.unavailable_logged = false;
    c.token.clear();
    c.last_lookup.reset();
    c.last_failed_store.reset();
}

namespace detail {

void look_up_now(const std::string& email) {
    std::shared_ptr<TokenVault> vault;
    std::chrono::milliseconds limit{};
    {
        Cache& c = cache();
        std::lock_guard lock(c.lock);
        vault = vault_locked(c);
        limit = c.timing.lookup_limit;
        c.last_lookup = Clock::now();
        if (!vault) {
            note_absent_locked(c);
            return;
        }
    }
    apply_lookup(email, vault->lookup(email, limit));
}

void fill_token_on_load(std::optional<Account>& account) {
    if (!account) return;
    Cache& c = cache();
    std::unique_lock lock(c.lock);
    if (!account->token.empty()) {
        // An older file, or no secret store: the file's token holds until the vault takes it.
        if (c.email != account->email || !c.known || c.token != account->token) {
            c.email = account->email;
            c.known = true;
            c.token = account->token;
            c.in_vault = false;
        }
        return;
    }
    if (c.email == account->email && c.known) {
        account->token = c.token;
        return;
    }
    if (c.vault_configured && !c.vault) return;  // no secret store at all: the file is the storage
    // The file leaves the token to the secret store. While no store answers (none on the bus for
    // now, locked, slow), the token is unknown, never empty, and is looked up again later.
    account->token_unknown = true;
    const auto now = Clock::now();
    if (c.lookup_running || (c.last_lookup && now - *c.last_lookup < c.timing.retry_interval))
        return;
    std::shared_ptr<TokenVault> vault = vault_locked(c);
    if (!vault) return;
    c.lookup_running = true;
    c.last_lookup = now;
    const std::chrono::milliseconds limit = c.timing.lookup_limit;
    lock.unlock();
    util::spawn_blocking_detached([vault, email = account->email, limit] {
        apply_lookup(email, vault->lookup(email, limit));
    });
}

std::string token_for_file(const std::optional<Account>& account,
                           const nlohmann::ordered_json* previous_record) {
    const nlohmann::ordered_json* previous_account = nullptr;
    if (previous_record != nullptr && previous_record->is_object()) {
        auto it = previous_record->find("account");
        if (it != previous_record->end() && it->is_object()) previous_account = &*it;
    }
    Cache& c = cache();
    std::unique_lock lock(c.lock);

    if (!account) {
        // Signing out of the account the stored record names: its token goes too. Without such
        // a record (none, or one that did not read) nobody signs out and the vault is left as
        // it is, for a later sign-in of that address.
        const bool had = previous_account != nullptr;
        c.email.reset();
        c.known = c.in_vault = false;
        c.token.clear();
        std::shared_ptr<TokenVault> vault = vault_locked(c);
        if (!had || !vault || c.absent) return {};
        const auto limit = c.timing.lookup_limit;
        lock.unlock();
        if (vault->clear(limit) == VaultOutcome::Absent) {
            lock.lock();
            note_absent_locked(c);
        }
        return {};
    }

    if (account->token_unknown) {
        // Never written back: keep what the file had for this account.
        if (previous_account != nullptr) {
            auto email = previous_account->find("email");
            auto token = previous_account->find("token");
            if (email != previous_account->end() && email->is_string() &&
                *email == account->email && token != previous_account->end() && token->is_string())
                return token->get<std::string>();
        }
        return {};
    }

    const std::string& token = account->token;
    if (token.empty()) {
        c.email = account->email;
        c.known = true;
        c.token.clear();
        c.in_vault = false;
        return {};
    }
    if (c.email == account->email && c.known && c.token == token && c.in_vault) return {};

    auto keep_in_file = [&] {
        c.email = account->email;
        c.known = true;
        c.token = token;
        c.in_vault = false;
        return token;
    };
    std::shared_ptr<TokenVault> vault = vault_locked(c);
    if (!vault) {
        note_absent_locked(c);
        return keep_in_file();
    }
    if (c.absent) return keep_in_file();
    const auto now = Clock::now();
    if (c.last_failed_store && now - *c.last_failed_store < c.timing.retry_interval)
        return keep_in_file();
    const auto limit = c.timing.lookup_limit;
    lock.unlock();
    const VaultOutcome stored = vault->store(account->email, token, limit);
    lock.lock();
    if (stored == VaultOutcome::Done) {
        c.email = account->email;
        c.known = true;
        c.token = token;
        c.in_vault = true;
        c.absent = false;
        c.last_failed_store.reset();
        c.unavailable_logged = false;
        return {};
    }
    if (stored == VaultOutcome::Absent) {
        note_absent_locked(c);
    } else {
        c.last_failed_store = now;
        if (!std::exchange(c.unavailable_logged, true))
            log::log_line(
                "Trousseau de clés indisponible : le jeton du compte reste pour l'instant "
                "dans settings.json.");
    }
    return keep_in_file();
}

}  // namespace detail
}  // namespace lumova::settings
