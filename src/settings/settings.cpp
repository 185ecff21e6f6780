#include "settings/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "log/log.hpp"
#include "settings/account_token.hpp"
#include "settings/stored_mode.hpp"
#include "shell/json_store.hpp"
#include "util/data_dir_memo.hpp"
#include "util/encoding.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace lumova::settings {
namespace jr = util::json_read;
namespace fs = std::filesystem;
using StoredJson = nlohmann::ordered_json;

namespace {

// Serialises every load-change-save and the first identifier draw. Recursive, because a load
// inside update_settings may draw the identifier and save.
std::recursive_mutex& settings_lock() {
    static std::recursive_mutex m;
    return m;
}

template <class J>
Result<std::optional<StoredJson>> read_account_me(const J& v) {
    if (v.is_null()) return std::optional<StoredJson>{};
    return std::optional<StoredJson>{StoredJson(v)};
}

template <class J>
Result<std::map<std::string, EngineMode>> read_skill_modes(const J& v) {
    return jr::as_map<deserialize_engine_mode<J>>(v);
}

template <class J>
Result<std::optional<Account>> read_account(const J& v) {
    return jr::as_optional<deserialize_account<J>>(v);
}

template <class J>
Result<std::optional<LocalSpeed>> read_local_speed(const J& v) {
    return jr::as_optional<deserialize_local_speed<J>>(v);
}

template <class J>
J silence_name(const DictationSilence& v) {
    return J(name_of(v));
}

template <class J>
J mode_name(const EngineMode& v) {
    return J(name_of(v));
}

template <class J>
J skill_modes_json(const std::map<std::string, EngineMode>& modes) {
    J out = J::object();
    for (const auto& [skill, mode] : modes) out[skill] = name_of(mode);
    return out;
}

template <class J, class R>
J record_or_null(const std::optional<R>& v) {
    return v ? to_json<J>(*v) : J(nullptr);
}

template <class J>
J profile_json(const Profile& p) {
    return to_json<J>(p);
}

template <class J>
struct SettingsFields {
    using S = Settings;
    static constexpr std::array<jr::Field<S, J>, 27> fields{
        jr::field<S, J, &S::shortcut, jr::as_string<J>>("shortcut"),
        jr::field<S, J, &S::dictation_shortcut, jr::as_string<J>>("dictationShortcut"),
        jr::field<S, J, &S::dictation_hold, jr::as_bool<J>>("dictationHold"),
        jr::field<S, J, &S::dictation_silence, deserialize_dictation_silence<J>, silence_name<J>>(
            "dictationSilence"),
        jr::field<S, J, &S::dictation_direct_insert, jr::as_bool<J>>("dictationDirectInsert"),
        jr::field<S, J, &S::microphone, jr::as_optional_string<J>>("microphone"),
        jr::field<S, J, &S::direct_insert, jr::as_bool<J>>("directInsert"),
        jr::field<S, J, &S::keep_in_clipboard, jr::as_bool<J>>("keepInClipboard"),
        jr::field<S, J, &S::disabled_suggestions, jr::as_string_list<J>>("disabledSuggestions"),
        jr::field<S, J, &S::engine_mode, deserialize_engine_mode<J>, mode_name<J>>("engineMode"),
        jr::field<S, J, &S::skill_modes, read_skill_modes<J>, skill_modes_json<J>>("skillModes"),
        jr::field<S, J, &S::remote_url, jr::as_string<J>>("remoteUrl"),
        jr::field<S, J, &S::remote_token, jr::as_string<J>>("remoteToken"),
        jr::field<S, J, &S::account, read_account<J>, record_or_null<J, Account>>("account"),
        jr::field<S, J, &S::account_me, read_account_me<J>>("accountMe"),
        jr::field<S, J, &S::install_id, jr::as_string<J>>("installId"),
        jr::field<S, J, &S::local_speed, read_local_speed<J>, record_or_null<J, LocalSpeed>>(
            "localSpeed"),
        jr::field<S, J, &S::autostart_initialized, jr::as_bool<J>>("autostartInitialized"),
        jr::field<S, J, &S::onboarded, jr::as_bool<J>>("onboarded"),
        jr::field<S, J, &S::keep_local_ready, jr::as_optional_bool<J>>("keepLocalReady"),
        jr::field<S, J, &S::local_removed, jr::as_bool<J>>("localRemoved"),
        jr::field<S, J, &S::calendar, jr::as_optional_string<J>>("calendar"),
        jr::field<S, J, &S::send_to, jr::as_optional_string<J>>("sendTo"),
        jr::field<S, J, &S::language, jr::as_optional_string<J>>("language"),
        jr::field<S, J, &S::profile, deserialize_profile<J>, profile_json<J>>("profile"),
        jr::field<S, J, &S::alt_shortcuts, jr::as_bool<J>>("altShortcuts"),
        jr::field<S, J, &S::accounts, jr::as_bool<J>>("accounts"),
    };
};

// An environment variable: unset, or its bytes.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Empty when the random source fails: that load goes on without an identifier (logged once per
// process) and the next load draws again.
std::string draw_install_id() {
    auto bytes = util::try_random_bytes(16);
    if (bytes) return util::hex_encode(*bytes);
    static std::once_flag logged;
    std::call_once(logged, [&] {
        log::log_line(
            fmt::format("Identifiant d'installation impossible à tirer : {}", bytes.error()));
    });
    return {};
}

std::string file_stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return std::string(buf, n);
}

// Before anything replaces an unreadable record, the file that held it is copied aside, once
// for each distinct unreadable value. Under the settings lock, so that no save (the identifier
// draw of another thread's load included) rewrites the file while it is being copied.
void keep_unreadable_aside(const shell::JsonStore& store, const StoredJson& value) {
    static std::set<std::string> seen;
    std::lock_guard lock(settings_lock());
    const std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!seen.insert(store.path().string() + "\n" + util::sha256_hex(dumped)).second) return;
    const fs::path& path = store.path();
    std::string bytes;
    if (auto on_disk = shell::read_data_file(path))
        bytes = std::move(*on_disk);
    else
        bytes =
            store.entries().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    fs::path aside = path;
    aside += ".unreadable-" + file_stamp();
    for (int n = 1; fs::exists(aside); ++n) {
        aside = path;
        aside += fmt::format(".unreadable-{}-{}", file_stamp(), n);
    }
    if (auto failed = util::write_file_atomic(aside, bytes, true)) {
        log::log_line(fmt::format("Réglages illisibles, copie de côté impossible : {}", *failed));
        return;
    }
    log::log_line(
        fmt::format("Réglages illisibles : copie gardée dans {}, réglages par défaut utilisés.",
                    aside.filename().string()));
}

void note_moved_aside(const shell::JsonStore& store) {
    static std::mutex seen_lock;
    static std::set<std::string> seen;
    const auto& aside = store.moved_aside();
    if (!aside) return;
    {
        std::lock_guard lock(seen_lock);
        if (!seen.insert(aside->string()).second) return;
    }
    log::log_line(
        fmt::format("settings.json illisible : mis de côté sous {}, réglages par défaut utilisés.",
                    aside->filename().string()));
}

constexpr std::string_view kept_prefix = "settings.json.unreadable-";

// Temporaries of kept-aside copies that a crash interrupted (the store removes its own): they may
// hold the whole file, token included.
void remove_kept_copy_leftovers(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto target = util::write_temporary_target(it->path().filename().string());
        std::error_code kind_ec;
        if (!target || !target->starts_with(kept_prefix) ||
            !fs::is_regular_file(fs::symlink_status(it->path(), kind_ec)))
            continue;
        std::error_code rm_ec;
        if (fs::remove(it->path(), rm_ec))
            log::log_line(
                fmt::format("Copie de réglages {} supprimée : reste d'une copie "
                            "interrompue.",
                            it->path().filename().string()));
    }
}

// Bumped after each change this module makes to the stored record (the only writer of its key).
std::atomic<std::uint64_t> record_changes{0};

std::expected<std::shared_ptr<shell::JsonStore>, std::string> open_settings_store() {
    static std::once_flag first_open;
    std::call_once(first_open, [] { remove_kept_copy_leftovers(settings_path().parent_path()); });
    return shell::open_store(settings_path());
}

// The stored record as read, before the repairs of a load.
struct StoredRecord {
    std::optional<StoredJson> raw;
    Settings settings = default_settings();
    bool readable = false;
};

// 32 lowercase hexadecimal digits, as drawn.
bool is_install_id_text(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_install_id(const StoredJson& v) {
    return v.is_string() && is_install_id_text(v.get_ref<const std::string&>());
}

StoredRecord read_stored(const shell::JsonStore& store) {
    StoredRecord out;
    out.raw = store.get(settings_key);
    if (!out.raw) return out;
    if (auto r = deserialize_settings(*out.raw)) {
        out.settings = std::move(*r);
        out.readable = true;
        // Sent as a request header: anything but an identifier as drawn (a line break would add
        // a header of its own) reads as none, so this load draws and stores a new one.
        if (!is_install_id_text(out.settings.install_id)) out.settings.install_id.clear();
    } else {
        keep_unreadable_aside(store, *out.raw);
        // The installation stays the same one: its identifier survives a record that does not
        // read, when it is itself well formed.
        if (out.raw->is_object())
            if (auto id = out.raw->find("installId"); id != out.raw->end() && is_install_id(*id))
                out.settings.install_id = id->get<std::string>();
    }
    // The old switch for the silence rule, applied to the stored value itself.
    if (out.raw->is_object() && !out.raw->contains("dictationSilence")) {
        auto it = out.raw->find("dictationAutoStop");
        if (it != out.raw->end() && it->is_boolean() && !it->template get<bool>())
            out.settings.dictation_silence = DictationSilence::Never;
    }
    return out;
}

bool contains_loopback(std::string_view url) {
    return url.find("://127.0.0.1") != std::string_view::npos ||
           url.find("://localhost") != std::string_view::npos;
}

Settings load_once(bool allow_draw);
std::expected<void, std::string> store_settings(const Settings& s, bool write_now);

// An unreadable record, once copied aside, gives way at once to what this load reads (the
// defaults, the identifier kept): the next start reads a clean file and makes no further copy.
// Only while the store still holds that same value, so a change saved meanwhile is never undone.
void replace_unreadable(const shell::JsonStore& store, const StoredRecord& stored) {
    std::lock_guard lock(settings_lock());
    if (store.get(settings_key) != stored.raw) return;
    if (auto saved = store_settings(stored.settings, true); !saved)
        log::log_line(fmt::format("Réglages par défaut non enregistrés : {}", saved.error()));
}

Settings finish_load(Settings s, bool allow_draw) {
    const auto url = env("LUMOVA_API_URL");
    const auto token = env("LUMOVA_API_TOKEN");
    if (contains_loopback(s.remote_url) && !url) s.remote_url = std::string(default_remote_url);
    s.remote_token.clear();
    if (url && util::is_valid_utf8(*url)) s.remote_url = *url;
    if (token && util::is_valid_utf8(*token)) s.remote_token = *token;
    detail::fill_token_on_load(s.account);
    if (s.install_id.empty() && allow_draw) {
        std::lock_guard lock(settings_lock());
        // Another thread may have drawn it, or saved a change, while this one read.
        s = load_once(false);
        if (!s.install_id.empty()) return s;
        s.install_id = draw_install_id();
        if (!s.install_id.empty()) (void)save_settings(s);
    }
    return s;
}

// The record as last decoded, kept until this module changes it or the data folder moves (the
// store of a folder's file is opened once and changed only here): most commands read the
// settings, and copying and decoding the record again each time was most of their time.
struct RecordMemo {
    std::mutex mutex;
    util::DataDirMemo folder;
    std::shared_ptr<shell::JsonStore> store;
    std::uint64_t changes = 0;
    std::shared_ptr<const Settings> record;
};

RecordMemo& record_memo() {
    static auto* memo = new RecordMemo;  // never destroyed: worker threads may load during exit
    return *memo;
}

// The record's settings before the repairs of a load, or null when the store cannot open.
std::shared_ptr<const Settings> read_record() {
    RecordMemo& memo = record_memo();
    std::shared_ptr<shell::JsonStore> store;
    // Read before the record: a change made meanwhile only makes the next call read again.
    const std::uint64_t changes = record_changes.load();
    {
        std::lock_guard lock(memo.mutex);
        if (memo.folder.unchanged() && memo.store) {
            if (memo.record && memo.changes == changes) return memo.record;
            store = memo.store;
        } else {
            memo.store.reset();
            memo.record.reset();
        }
    }
    // Opened and read without the memo's lock: reading may take the settings' own lock.
    if (!store) {
        auto opened = open_settings_store();
        if (!opened) return nullptr;
        store = *opened;
    }
    note_moved_aside(*store);
    StoredRecord stored = read_stored(*store);
    if (stored.raw && !stored.readable) replace_unreadable(*store, stored);
    auto record = std::make_shared<const Settings>(std::move(stored.settings));
    std::lock_guard lock(memo.mutex);
    if (memo.folder.unchanged()) {
        memo.store = store;
        memo.changes = changes;
        memo.record = record;
    }
    return record;
}

Settings load_once(bool allow_draw) {
    std::shared_ptr<const Settings> record = read_record();
    return finish_load(record ? *record : default_settings(), allow_draw);
}

}  // namespace

Settings default_settings() { return Settings{}; }

template <class J>
Result<Settings> deserialize_settings(const J& v) {
    if (!v.is_object()) return std::unexpected(jr::invalid_type_of(v, "struct Settings"));
    return jr::as_record(v, "Settings", SettingsFields<J>::fields, default_settings());
}

template <class J>
J serialize_settings(const Settings& s) {
    return jr::to_object(s, SettingsFields<J>::fields);
}

template Result<Settings> deserialize_settings<nlohmann::json>(const nlohmann::json&);
template Result<Settings> deserialize_settings<nlohmann::ordered_json>(
    const nlohmann::ordered_json&);
template nlohmann::json serialize_settings<nlohmann::json>(const Settings&);
template nlohmann::ordered_json serialize_settings<nlohmann::ordered_json>(const Settings&);

fs::path settings_path() { return util::data_dir() / settings_file_name; }

Settings load_settings() { return load_once(true); }

EngineMode stored_engine_mode() {
    std::shared_ptr<const Settings> record = read_record();
    return record ? record->engine_mode : default_settings().engine_mode;
}

namespace {

// Puts the record in the store; written at once, or by the store's saver about 100 ms later.
std::expected<void, std::string> store_settings(const Settings& s, bool write_now) {
    std::lock_guard lock(settings_lock());
    auto store = open_settings_store();
    if (!store) return std::unexpected(store.error());
    // Sorted keys in the file.
    nlohmann::json object = serialize_settings<nlohmann::json>(s);
    const std::optional<StoredJson> previous = (*store)->get(settings_key);
    const StoredJson* prev = previous && previous->is_object() ? &*previous : nullptr;
    if (env("LUMOVA_API_URL")) {
        auto it = prev ? prev->find("remoteUrl") : StoredJson::const_iterator{};
        object["remoteUrl"] = prev && it != prev->end() && it->is_string()
                                  ? it->get<std::string>()
                                  : std::string(default_remote_url);
    }
    if (env("LUMOVA_API_TOKEN")) {
        auto it = prev ? prev->find("remoteToken") : StoredJson::const_iterator{};
        object["remoteToken"] =
            prev && it != prev->end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    // A previous record that does not read names no account of this program's: replacing it
    // signs nobody out, and its token, if any, is not carried over.
    const bool prev_reads = prev && deserialize_settings(*prev).has_value();
    const std::string file_token = detail::token_for_file(s.account, prev_reads ? prev : nullptr);
    if (s.account) object["account"]["token"] = file_token;
    (*store)->set(settings_key, StoredJson(object));
    ++record_changes;
    if (!write_now) return {};
    return (*store)->save();
}

}  // namespace

std::expected<void, std::string> save_settings(const Settings& s) {
    return store_settings(s, true);
}

std::expected<Settings, std::string> update_settings_later(
    const std::function<void(Settings&)>& change) {
    std::lock_guard lock(settings_lock());
    Settings s = load_settings();
    change(s);
    if (auto stored = store_settings(s, false); !stored) return std::unexpected(stored.error());
    return s;
}

std::expected<Settings, std::string> update_settings(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(settings_lock());
    Settings s = load_settings();
    change(s);
    // What the store held before: a failed save puts it back, so a caller told "failed" never
    // sees the change take effect in later loads.
    std::optional<StoredJson> previous;
    auto store = open_settings_store();
    if (store) previous = (*store)->get(settings_key);
    if (auto saved = save_settings(s); !saved) {
        if (store) {
            if (previous)
                (*store)->set(settings_key, std::move(*previous));
            else
                (*store)->remove(settings_key);
            ++record_changes;
        }
        return std::unexpected(saved.error());
    }
    return s;
}

namespace {

// Whether a file of any length holds `needle`, read piece by piece.
bool file_holds(const fs::path& path, std::string_view needle) {
    if (needle.empty()) return false;
    // Only a regular file: a FIFO put there meanwhile must not hold the sign-out.
    const int fd = util::open_regular_file(path, O_RDONLY);
    if (fd < 0) return false;
    std::string window;
    std::vector<char> piece(1 << 20);
    bool found = false;
    for (ssize_t n; !found && (n = ::read(fd, piece.data(), piece.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        window.append(piece.data(), static_cast<std::size_t>(n));
        found = window.find(needle) != std::string::npos;
        window.erase(0, window.size() - std::min(window.size(), needle.size() - 1));
    }
    ::close(fd);
    return found;
}

}  // namespace

void forget_token_in_kept_copies(std::string_view token) {
    // No copy is being made meanwhile: they are written under the same lock.
    std::lock_guard lock(settings_lock());
    const fs::path dir = settings_path().parent_path();
    remove_kept_copy_leftovers(dir);
    auto remove_copy = [](const fs::path& path, std::string_view why) {
        std::error_code ec;
        if (fs::remove(path, ec)) {
            log::log_line(
                fmt::format("Copie de réglages {} supprimée : {}.", path.filename().string(), why));
        }
    };
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::error_code kind_ec;
        if (!fs::is_regular_file(fs::symlink_status(path, kind_ec))) continue;
        if (!std::string_view(name).starts_with(kept_prefix)) continue;
        std::error_code size_ec;
        if (const auto size = fs::file_size(path, size_ec);
            !size_ec && size > shell::max_store_bytes) {
            // Never read whole: only looked through for the token.
            if (file_holds(path, token))
                remove_copy(path, "illisible, elle contenait le jeton du compte");
            continue;
        }
        const auto text = shell::read_data_file(path);
        if (!text) continue;
        const bool holds_token = !token.empty() && text->find(token) != std::string::npos;
        StoredJson parsed = shell::json_nested_deeper_than(*text, shell::max_store_depth)
                                ? StoredJson(StoredJson::value_t::discarded)
                                : StoredJson::parse(*text, nullptr, false);
        if (parsed.is_discarded()) {
            if (holds_token) remove_copy(path, "illisible, elle contenait le jeton du compte");
            continue;
        }
        bool blanked = false;
        if (parsed.is_object()) {
            auto record = parsed.find(settings_key);
            if (record != parsed.end() && record->is_object()) {
                auto account = record->find("account");
                if (account != record->end() && account->is_object()) {
                    auto stored = account->find("token");
                    if (stored != account->end() && *stored != StoredJson("")) {
                        *stored = "";
                        blanked = true;
                    }
                }
            }
        }
        const std::string out =
            blanked ? parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"
                    : *text;
        if (!token.empty() && out.find(token) != std::string::npos) {
            remove_copy(path, "elle contenait le jeton du compte hors de son compte");
            continue;
        }
        if (!blanked) continue;
        if (auto failed = util::write_file_atomic(path, out, true)) {
            // The token must not stay behind: without a rewrite the copy goes.
            remove_copy(path, "le jeton du compte n'a pu y être effacé");
            continue;
        }
        log::log_line(fmt::format("Copie de réglages {} : jeton du compte effacé.",
                                  path.filename().string()));
    }
}

void prefetch_account_token() {
    auto store = open_settings_store();
    if (!store) return;
    const StoredRecord stored = read_stored(**store);
    const auto& account = stored.settings.account;
    if (!account || !account->token.empty()) return;
    detail::look_up_now(account->email);
}

}  // namespace lumova::settings
