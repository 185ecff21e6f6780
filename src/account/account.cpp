/*
 * Sends requests to the account service and keeps the local sign-in in step with its answers. The
 * commands go through account_request, which builds the request from the stored settings, notes
 * the service's clock and turns failures into text for the user. Sign-in and refresh write the
 * account or its snapshot to the settings first and emit the account event afterwards, so
 * listeners that reload see the new state. Sign-out, asked for or forced by a 401, goes through
 * emit_account_changed. The clock offset, refresh counter and replaceable seams are shared by the
 * whole process, hence the atomics and the mutex.
 */
#include "account/account.hpp"

#include <mutex>

#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "settings/settings.hpp"
#include "telemetry/install.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::account {

namespace {

constexpr std::string_view not_configured = "Le serveur lumova n'est pas configuré.";
constexpr std::string_view sign_in_first = "Connecte-toi d'abord.";
constexpr std::string_view unreachable =
    "Le serveur lumova est injoignable (connexion Internet ?).";
constexpr std::string_view session_expired = "Ta session a expiré. Reconnecte-toi avec ton email.";
constexpr std::string_view server_error = "Erreur du serveur ({status}).";
constexpr std::string_view unexpected_answer = "Réponse inattendue du serveur.";
constexpr std::string_view keyring_not_ready =
    "Le trousseau de clés ne répond pas encore : réessaie dans un instant.";

// The account's answers are small JSON objects.
constexpr std::uint64_t max_answer_bytes = 1 << 20;

// Stays 0 until an answer carries a readable Date header.
std::atomic<std::int64_t> offset_ms{0};
// Number of the latest refresh asked for; a waiting timer compares its own number with it.
std::atomic<std::uint64_t> refresh_generation{0};

// Guards the object in seams_slot, so take it before calling that function.
std::mutex seams_mutex;
// The function-local static is built on first use, whatever the order in which other globals are
// initialised.
AccountSeams& seams_slot() {
    static AccountSeams s;
    return s;
}

std::string fail(std::string_view text) { return std::string(i18n::translate(text)); }

std::string base_address(const settings::Settings& s) {
    std::string base(util::trim(s.remote_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::int64_t wall_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
}

// A missing or unreadable date keeps the previous offset. The header counts whole seconds, so the
// offset is only approximate: a date of 1000 s read when the local clock shows 998500 ms stores
// +1500.
void note_date(const util::HttpResponse& r) {
    auto date = r.header("Date");
    if (!date) return;
    auto seconds = util::parse_http_date(*date);
    if (!seconds) return;
    std::int64_t server = *seconds < 0 ? 0 : *seconds * 1000;
    offset_ms.store(server - wall_ms());
}

AccountHooks hooks_of(const shell::App& app) { return *app.state_or_empty<AccountHooks>(); }

// Does nothing without a hook, an account or a non-empty token.
void forget_token(const shell::App& app, const std::optional<settings::Account>& account) {
    auto hooks = hooks_of(app);
    if (hooks.forget_token && account && !account->token.empty())
        hooks.forget_token(account->token);
}

// Adds the offset to the snapshot itself, so it is stored and returned along with it; null and
// other non-objects are left alone.
void stamp_offset(Json& v) {
    if (v.is_object()) v["clockOffset"] = offset_ms.load();
}

}  // namespace

void set_account_seams(AccountSeams seams) {
    std::lock_guard lock(seams_mutex);
    seams_slot() = std::move(seams);
}

// Returns a copy, so callbacks run without the mutex held and may themselves call
// set_account_seams.
AccountSeams account_seams() {
    std::lock_guard lock(seams_mutex);
    return seams_slot();
}

std::int64_t clock_offset_ms() { return offset_ms.load(); }

// Blocks until the answer or the timeout. On success it gives the parsed body, or null for a 204
// and for a 2xx body that is not JSON; callers must check the shape they need.
AccountResult account_request(shell::App& app, Method method, std::string_view path,
                              const std::optional<Json>& body, bool authenticated) {
    std::string base = base_address(settings::load_settings());
    if (base.empty()) return std::unexpected(fail(not_configured));

    util::HttpRequest req;
    req.method = method == Method::Get ? "GET" : "POST";
    req.url = base + std::string(path);
    auto timeout = account_seams().timeout;
    req.connect_timeout = timeout;
    req.total_timeout = timeout;
    // A redirect therefore comes back as its own 3xx status and ends as a server error below.
    req.follow_redirects = false;
    req.max_body_bytes = max_answer_bytes;
    // A 401 signs out whatever its body; other answers past the bound are not understood.
    req.stop_at_body_bound = true;
    req.headers.emplace_back("x-lumova-language", std::string(i18n::ui_language()));
    if (authenticated) {
        settings::Settings s = settings::load_settings();
        if (!s.account) return std::unexpected(fail(sign_in_first));
        // A token the keyring has not given yet would go out empty and its 401 would sign the
        // user out: wait for the keyring instead.
        if (s.account->token_unknown) return std::unexpected(fail(keyring_not_ready));
        req.headers.emplace_back("Authorization", "Bearer " + s.account->token);
    }
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        // nlohmann::json keeps its keys sorted.
        req.body = nlohmann::json(*body).dump();
    }

    auto res = util::http_request(req);
    if (!res) return std::unexpected(fail(unreachable));
    // Done before the status is looked at, so error answers set the clock too.
    note_date(*res);
    // Must come before the body_cut test, or a 401 with an oversized body would leave the user
    // signed in. Without a token, a 401 falls through to the ordinary error handling.
    if (res->status == 401 && authenticated) {
        emit_account_changed(app);
        return std::unexpected(fail(session_expired));
    }
    if (res->body_cut) return std::unexpected(fail(unexpected_answer));
    if (res->status == 204) return Json(nullptr);
    // Parsing without exceptions marks bad JSON as discarded; turning it into null lets the status
    // decide the outcome.
    Json value = Json::parse(res->body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) value = nullptr;
    if (res->status >= 200 && res->status <= 299) return value;
    // The service's own message is shown as received; the generic text with the status is used
    // only when there is none.
    if (value.is_object() && value.contains("error") && value["error"].is_object()) {
        const Json& err = value["error"];
        if (err.contains("message") && err["message"].is_string())
            return std::unexpected(err["message"].get<std::string>());
    }
    return std::unexpected(
        i18n::translate_with_args(server_error, {{"status", util::status_text(res->status)}}));
}

// Stores the stamped snapshot before emitting the event. On failure the stored snapshot stays as
// it was, except after a 401, which clears the account as well.
std::expected<std::optional<Json>, std::string> fetch_account_me(shell::App& app) {
    if (!settings::load_settings().account) return std::optional<Json>{};
    auto answer = account_request(app, Method::Get, "/me", std::nullopt, true);
    if (!answer) return std::unexpected(answer.error());
    Json me = std::move(*answer);
    stamp_offset(me);
    (void)settings::update_settings([&](settings::Settings& s) { s.account_me = me; });
    account_seams().emit_account(app);
    return std::optional<Json>(std::move(me));
}

// Each call takes a new number and starts its own timer; only the timer still holding the latest
// number sends anything. Calls at 0, 300 and 500 ms take 1, 2 and 3; the timers at 800 and 1100 ms
// see 3 and stop, and the one at 1300 ms refreshes.
void account_refresh_debounced(shell::App& app) {
    std::uint64_t mine = ++refresh_generation;
    util::run_after(account_seams().debounce, [app, mine]() mutable {
        if (refresh_generation.load() != mine) return;
        // The request can block for the whole timeout, so it is handed on instead of running in
        // the timer callback.
        util::spawn_blocking_detached([app]() mutable { (void)fetch_account_me(app); });
    });
}

void emit_account_changed(shell::App& app) {
    std::optional<settings::Account> before;
    (void)settings::update_settings([&](settings::Settings& s) {
        // Copied inside the update, before the reset, so the token forgotten below is the one
        // actually removed.
        before = s.account;
        s.account.reset();
        s.account_me.reset();
    });
    forget_token(app, before);
    auto seams = account_seams();
    if (seams.emit_account) seams.emit_account(app);
}

AccountResult account_request_code(shell::App& app, const std::string& email) {
    Json body = {{"email", email}, {"language", std::string(i18n::ui_language())}};
    auto answer = account_request(app, Method::Post, "/auth/code", body, false);
    if (!answer) return answer;
    return Json(nullptr);
}

// Nothing is stored unless the answer holds a string token. The address the service reports
// replaces the typed one when present.
AccountResult account_verify(shell::App& app, const std::string& email, const std::string& code) {
    Json body = {{"code", code}, {"email", email}, {"language", std::string(i18n::ui_language())}};
    auto answer = account_request(app, Method::Post, "/auth/verify", body, false);
    if (!answer) return answer;
    if (!answer->is_object() || !answer->contains("token") || !(*answer)["token"].is_string())
        return std::unexpected(fail(unexpected_answer));
    std::string token = (*answer)["token"].get<std::string>();
    Json me = answer->contains("me") ? (*answer)["me"] : Json(nullptr);
    stamp_offset(me);
    std::string stored_email = email;
    if (me.is_object() && me.contains("email") && me["email"].is_string())
        stored_email = me["email"].get<std::string>();
    // The false marks the token as known, which lets authenticated requests through. A failed save
    // is returned before any event is sent.
    auto saved = settings::update_settings([&](settings::Settings& s) {
        s.account = settings::Account{stored_email, token, false};
        s.account_me = me.is_null() ? std::optional<Json>{} : std::optional<Json>(me);
    });
    if (!saved) return std::unexpected(saved.error());
    auto seams = account_seams();
    if (seams.emit_account) seams.emit_account(app);
    if (telemetry::telemetry_enabled()) {
        bool was_created = false;
        {
            // The lock covers both the load and the save, so two sign-ins cannot both find the
            // flag unset and record the event twice. The hook runs after it is released.
            std::lock_guard lock(telemetry::state_lock());
            telemetry::State st = telemetry::load_telemetry_state();
            was_created = st.account_created;
            st.account_created = true;
            telemetry::save_telemetry_state(st);
        }
        if (auto hooks = hooks_of(app); !was_created && hooks.record_event)
            hooks.record_event(app, "compte_cree");
    }
    return me;
}

// The answer is ignored on purpose: the user is signed out locally even when offline or refused.
AccountResult account_logout(shell::App& app) {
    (void)account_request(app, Method::Post, "/auth/logout", std::nullopt, true);
    emit_account_changed(app);
    return Json(nullptr);
}

AccountResult account_refresh(shell::App& app) {
    auto me = fetch_account_me(app);
    if (!me) return std::unexpected(me.error());
    // Nobody signed in is a success here and gives null.
    return me->value_or(Json(nullptr));
}

}  // namespace lumova::account
