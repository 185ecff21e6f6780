#pragma once
// A keyring that holds no token and takes every write: the start's account look finds nobody
// signed in without reaching the desktop's Secret Service.
#include <chrono>
#include <string>

#include "settings/token_vault.hpp"

namespace lumova::test {

class EmptyVault final : public settings::TokenVault {
public:
    settings::VaultLookup lookup(const std::string&, std::chrono::milliseconds) override {
        return {settings::VaultOutcome::NotFound, {}};
    }
    settings::VaultOutcome store(const std::string&, const std::string&,
                                 std::chrono::milliseconds) override {
        return settings::VaultOutcome::Done;
    }
    settings::VaultOutcome clear(std::chrono::milliseconds) override {
        return settings::VaultOutcome::Done;
    }
};

}  // namespace lumova::test
