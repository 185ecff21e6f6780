#pragma once
// The user's settings: one record of 27 keys under the key `settings` of settings.json in the
// data directory. Every reader loads afresh with load_settings; every writer goes through
// update_settings, the one locked load-change-save, so that no change is lost.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/records.hpp"

namespace lumova::settings {

// The cloud service's base address (a build setting).
#ifdef LUMOVA_DEFAULT_REMOTE_URL
inline constexpr std::string_view default_remote_url = LUMOVA_DEFAULT_REMOTE_URL;
#else
inline constexpr std::string_view default_remote_url = "https://api.lumova.fr/v1";
static_assert(default_remote_url.size() == 24);
#endif

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view settings_key = "settings";

struct Settings {
    std::string shortcut = "Alt+K";
    std::string dictation_shortcut = "Alt+M";
    bool dictation_hold = false;
    DictationSilence dictation_silence = DictationSilence::Medium;
    bool dictation_direct_insert = false;
    std::optional<std::string> microphone;
    bool direct_insert = false;
    bool keep_in_clipboard = true;
    std::vector<std::string> disabled_suggestions;
    EngineMode engine_mode = EngineMode::Auto;
    std::map<std::string, EngineMode> skill_modes;
    std::string remote_url{default_remote_url};
    std::string remote_token;
    std::optional<Account> account;
    std::optional<nlohmann::ordered_json> account_me;  // kept as received
    std::string install_id;
    std::optional<LocalSpeed> local_speed;
    bool autostart_initialized = false;
    bool onboarded = false;
    std::optional<bool> keep_local_ready;
    bool local_removed = false;
    std::optional<std::string> calendar;
    std::optional<std::string> send_to;
    std::optional<std::string> language;
    Profile profile;
    bool alt_shortcuts = false;
    bool accounts = false;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// The stored record: an object; known keys read by their type rules, missing keys from the
// default record, unknown keys skipped; any wrong value makes the whole record unreadable.
template <class J>
Result<Settings> deserialize_settings(const J& v);
// All 27 keys (sorted with nlohmann::json, in declaration order with nlohmann::ordered_json).
template <class J>
J serialize_settings(const Settings& s);

// Never fails: the default record when the file or the record cannot be read. Applies the
// silence migration, the loopback repair and the environment overrides, and gives the
// installation its identifier the first time (saving it at once).
Settings load_settings();

// Writes the record (keeping environment overrides out of the file). The store's error text.
std::expected<void, std::string> save_settings(const Settings& s);

// The one locked load-change-save that every writer uses. Gives the record as saved.
std::expected<Settings, std::string> update_settings(const std::function<void(Settings&)>& change);

// The same change, in force for every reader at once, its file written by the store's saver about
// 100 ms later off the caller's thread (a failed write is logged there and tried again at the
// next change or at exit). For the start on the GUI thread, where a synced write would hold the
// first window's paint.
std::expected<Settings, std::string> update_settings_later(
    const std::function<void(Settings&)>& change);

// settings.json in the data directory.
std::filesystem::path settings_path();

// Removes the account token from the copies of unreadable settings files kept aside beside
// settings.json ("settings.json.unreadable-…", and the temporaries of a copy interrupted by a
// crash): a copy whose text parses as JSON gets an empty `account.token` and keeps its other
// values; a copy that does not parse but holds the bytes of `token` is deleted, and so is a
// parsable one that would still hold them. One log line per copy, never the token. Every path
// that clears the account (signing out, a token the cloud refuses) calls it with the token it
// drops.
void forget_token_in_kept_copies(std::string_view token);

// Fills the in-memory cache of the account token from the desktop's secret store, waiting at
// most the look-up limit (2 s). Never prompts. Call it once at start-up, off the GUI thread.
void prefetch_account_token();

}  // namespace lumova::settings
