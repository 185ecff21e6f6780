/*
 * Opens the bar without a selection and turns a summon payload into the event the bar receives.
 * The payload is written by hand as JSON text, parsed back into a value and emitted to the bar. An
 * empty summon runs the hooks first, then shows the popup and sends the payload; a user who has
 * not finished onboarding gets the guide or the welcome instead.
 */
#include "os/summon.hpp"

#include "connectivity/connectivity.hpp"
#include "os/bar_hooks.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"
#include "util/page_names.hpp"
#include "util/text.hpp"

namespace lumova::os {

namespace {

// Quotes and escapes through the JSON library; the replace handler swaps invalid UTF-8 for U+FFFD
// where the default would throw. No value becomes a bare null, distinct from the empty string "".
void put_string(std::string& out, const std::optional<std::string>& value) {
    out += value ? shell::Json(*value).dump(-1, ' ', false, shell::Json::error_handler_t::replace)
                 : "null";
}

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string summon_payload_json(const SummonPayload& p) {
    std::string out = "{\"text\":";
    put_string(out, p.text);
    out += ",\"html\":";
    put_string(out, p.html);
    out += ",\"canInsert\":";
    put_bool(out, p.can_insert);
    out += ",\"missingPermission\":";
    put_string(out, p.missing_permission);
    out += ",\"guided\":";
    put_bool(out, p.guided);
    out += ",\"app\":";
    put_string(out, p.app);
    out += ",\"entry\":";
    // Inserted as it stands, without quoting, so it must already be valid JSON; a malformed entry
    // spoils the whole payload.
    out += p.entry_json ? *p.entry_json : "null";
    out += ",\"inFileManager\":";
    put_bool(out, p.in_file_manager);
    out += ",\"origin\":";
    if (p.origin) {
        out += "{\"kind\":";
        put_string(out, p.origin->kind);
        out += ",\"label\":";
        put_string(out, p.origin->label);
        out += ",\"detail\":";
        put_string(out, p.origin->detail);
        out += "}";
    } else {
        out += "null";
    }
    out += "}";
    return out;
}

std::optional<std::string> emit_summon(shell::App& app, const SummonPayload& payload) {
    // Parsing with exceptions off yields a discarded value on bad JSON, reported as text while the
    // bar receives nothing.
    auto value = shell::Json::parse(summon_payload_json(payload), nullptr, false);
    if (value.is_discarded()) return std::string("charge utile illisible");
    emit_to_bar(app, util::names::lumova_summon, std::move(value));
    return std::nullopt;
}

std::atomic<std::uint64_t>& summon_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

void summon_assistant(shell::App& app) {
    const auto s = settings::load_settings();
    if (s.onboarded) {
        if (auto conn = app.state<connectivity::Connectivity>())
            conn->throttle_connectivity_check();
        // Raised before the bar is filled, so file work begun for an earlier summon can see that
        // it is out of date.
        summon_generation().fetch_add(1);
        const auto hooks = bar_hooks_of(app);
        if (hooks->track_bar_opened) hooks->track_bar_opened(app, "vide");
        if (hooks->set_inputs) hooks->set_inputs();
        if (hooks->ensure_local_engine) hooks->ensure_local_engine(app);
        if (hooks->note_user_activity) hooks->note_user_activity();
        show_popup(app, PopupMode::Summon);
        (void)emit_summon(app, SummonPayload{});
        return;
    }
    if (s.account || !util::is_blank(s.remote_token)) {
        show_guide_step(app, "select");
        return;
    }
    show_popup(app, PopupMode::Welcome);
    emit_to_bar(app, util::names::lumova_welcome, nullptr);
}

}  // namespace lumova::os
