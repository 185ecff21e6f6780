/*
 * Picks the error text, if there is one, that holds back a model call; the tests run in order and
 * the first match wins.
 */
#include "routing/account_gate.hpp"

#include "i18n/translate.hpp"
#include "util/text.hpp"

namespace lumova::routing {

std::optional<std::string> account_gate(const settings::Settings& s, bool offline) {
    if (offline) return std::nullopt;
    if (s.account && s.account->token_unknown)
        return std::string(i18n::translate(
            "Le trousseau de clés ne répond pas encore : réessaie dans un instant."));
    // The bracketed tag stays outside the translation, so it is the same in every language.
    if (s.onboarded && !s.account && util::is_blank(s.remote_token))
        return "[account_required] " +
               std::string(i18n::translate("Crée ton compte gratuit pour continuer avec lumova."));
    return std::nullopt;
}

}  // namespace lumova::routing
