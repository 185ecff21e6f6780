/*
 * Keeps JSON objects in memory, one shared JsonStore per file, and writes them back after a delay.
 * open_store loads a file once and registers the store; set and remove change the content under
 * its mutex, raise generation_ and hand the store to the Saver, whose thread later calls save. A
 * store is dirty while generation_ and saved_generation_ differ, so a failed write is retried by
 * the next save. The free functions check nesting and repeated keys, and read other data files
 * within a size limit.
 */
#include "shell/json_store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "log/log.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/signal_stack.hpp"

namespace lumova::shell {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// One background thread writes the stores whose delay ran out. It lives as long as the process;
// at exit its destructor writes what is still pending.
class Saver {
public:
    // Built on first use and destroyed at exit in reverse order of construction. open_store and
    // flush_all both touch registry() first, so the stores are still alive when ~Saver writes
    // them.
    static Saver& instance() {
        static Saver saver;
        return saver;
    }

    // The raw pointer stays valid because the registry keeps a reference to each opened store.
    // Callers release the store's mutex_ first, so the two locks do not nest.
    void schedule(JsonStore* store) {
        {
            std::lock_guard lock(mutex_);
            // The first change fixes the deadline, so a steady stream of changes still gets saved.
            pending_.try_emplace(store, std::chrono::steady_clock::now() + store_save_delay);
            if (!thread_.joinable()) {
                thread_ = std::thread([this] {
                    util::ensure_signal_stack();
                    loop();
                });
            }
        }
        wake_.notify_one();
    }

    std::expected<void, std::string> flush() {
        std::map<JsonStore*, std::chrono::steady_clock::time_point> due;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole map at once lets schedule run while the files are written; a change
            // made meanwhile gets an entry of its own.
            due.swap(pending_);
        }
        std::expected<void, std::string> first = {};
        for (auto& [store, when] : due) {
            auto done = store->save();
            if (!done && first) {
                first = std::unexpected(done.error());
            }
        }
        return first;
    }

    ~Saver() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // The thread is joined before the last flush: loop() stops without writing entries whose
        // delay has not run out, and they are still in pending_.
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
        (void)flush();
    }

private:
    Saver() = default;

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto next = pending_.begin()->second;
            for (auto& [store, when] : pending_) {
                next = std::min(next, when);
            }
            // An early wake, by a new entry or by chance, goes back to recompute the nearest
            // deadline. With stores due at 500 and 800 ms it sleeps to 500, takes the first and
            // leaves the second for another round.
            if (wake_.wait_until(lock, next) != std::cv_status::timeout && !stopping_) {
                continue;
            }
            auto now = std::chrono::steady_clock::now();
            std::vector<JsonStore*> due;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->second <= now) {
                    due.push_back(it->first);
                    // Removed before the save, not after: a change made during the write then gets
                    // a new entry instead of losing its deadline with this one.
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
            lock.unlock();
            for (JsonStore* store : due) {
                if (auto done = store->save(); !done) {
                    // The content stays in memory and dirty: the next change or flush_all retries.
                    log::log_line(done.error());
                }
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<JsonStore*, std::chrono::steady_clock::time_point> pending_;
    std::thread thread_;
    bool stopping_ = false;
};

std::mutex registry_mutex;
std::map<fs::path, std::shared_ptr<JsonStore>>& registry() {
    static std::map<fs::path, std::shared_ptr<JsonStore>> stores;
    return stores;
}

// The resolution is one second, so two calls can give the same text; callers add -1, -2 and so on
// while the name is taken.
std::string timestamp_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// Counts open brackets in one pass, without recursion or a parse tree. With limit 1, [[1]] reaches
// depth 2 at its second bracket and gives true; with limit 2 it gives false. Bracket types are not
// matched, so validity is left to the parser.
bool json_nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so an escaped quote does not end the string early.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::expected<ParsedJson, std::string> parse_json_checking_duplicates(std::string_view text) {
    ParsedJson out;
    // One set of key names for each object still open, innermost last. In {"a":1,"b":{"a":2}} the
    // two a land in different sets, so only a repeat within one object counts.
    std::vector<std::set<std::string>> seen;
    auto callback = [&](int, nlohmann::json::parse_event_t event, StoreValue& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start:
                seen.emplace_back();
                break;
            case E::object_end:
                if (!seen.empty()) {
                    seen.pop_back();
                }
                break;
            case E::key:
                if (!seen.empty() && parsed.is_string() &&
                    !seen.back().insert(parsed.get<std::string>()).second) {
                    out.duplicate_key = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        out.value = StoreValue::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return out;
}

// Gives the top-level keys under which a key repeats, at whatever depth. In
// {"a":{"x":1,"x":2},"b":1} the second x is charged to a; a top-level key that repeats is charged
// to itself. Malformed text gives an empty set.
std::set<std::string> keys_with_repeats(std::string_view text) {
    std::set<std::string> out;
    std::vector<std::set<std::string>> seen;
    std::string top;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, StoreValue& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) {
            seen.emplace_back();
        } else if (event == E::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == E::key && !seen.empty() && parsed.is_string()) {
            const std::string key = parsed.get<std::string>();
            if (depth == 1) top = key;
            if (!seen.back().insert(key).second) out.insert(top);
        }
        return true;
    };
    try {
        (void)StoreValue::parse(text.begin(), text.end(), callback);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return out;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
    if (auto failed = util::write_file_atomic(path, bytes, true)) {
        return std::unexpected(std::move(*failed));
    }
    return {};
}

namespace {

// One log line per key and process.
bool first_time(const std::string& key) {
    static std::mutex logged_mutex;
    static std::set<std::string> logged;
    std::lock_guard lock(logged_mutex);
    return logged.insert(key).second;
}

}  // namespace

std::optional<std::string> read_data_file(const fs::path& path, std::uint64_t max_bytes) {
    util::RegularFileRead read = util::read_regular_file(path, max_bytes);
    using Outcome = util::RegularFileRead::Outcome;
    if (read.outcome == Outcome::Read) return std::move(read.bytes);
    // first_time comes last in the test, so it records a path only when a line is due. Missing and
    // failed reads give nothing without a log line.
    if ((read.outcome == Outcome::NotRegular || read.outcome == Outcome::TooLarge) &&
        first_time(path.string()))
        log::log_line(read.outcome == Outcome::NotRegular
                          ? fmt::format("{} n'est pas un fichier ordinaire : ignoré.",
                                        path.filename().string())
                          : fmt::format("{} dépasse {} Mio : ignoré.", path.filename().string(),
                                        max_bytes >> 20));
    return std::nullopt;
}

std::optional<std::string> read_data_file_tail(const fs::path& path, std::uint64_t max_bytes) {
    util::RegularFileTail tail = util::read_regular_file_tail(path, max_bytes);
    using Outcome = util::RegularFileRead::Outcome;
    if (tail.read.outcome == Outcome::NotRegular && first_time(path.string()))
        log::log_line(
            fmt::format("{} n'est pas un fichier ordinaire : ignoré.", path.filename().string()));
    if (tail.read.outcome != Outcome::Read) return std::nullopt;
    // The dropped count is part of the key: a file that keeps growing logs again for each new
    // count, while repeated reads of an unchanged one log once.
    if (tail.dropped > 0 && first_time(fmt::format("{}\n{}", path.string(), tail.dropped)))
        log::log_line(fmt::format(
            "{} dépasse {} : ses {} premiers octets (les lignes les plus anciennes) sont "
            "écartés, les plus récentes lues.",
            path.filename().string(), util::byte_size_text(max_bytes), tail.dropped));
    return std::move(tail.read.bytes);
}

JsonStore::JsonStore(Private, fs::path path) : path_(std::move(path)) {}

// Runs inside load, before the store is registered, so it works on data_ without the mutex. An
// entry goes as a whole, and only if its key is listed in the options and it repeats or holds a
// repeat.
void JsonStore::drop_repeated(const std::string& text, const StoreOptions& options) {
    const auto repeated = keys_with_repeats(text);
    std::vector<std::string> dropped;
    for (const auto& key : options.drop_repeated_keys)
        if (repeated.contains(key) && data_.contains(key)) dropped.push_back(key);
    if (dropped.empty()) return;
    fs::path aside = path_;
    aside += ".unreadable-" + timestamp_now();
    for (int n = 1; fs::exists(aside); ++n) {
        aside = path_;
        aside += fmt::format(".unreadable-{}-{}", timestamp_now(), n);
    }
    // The copy keeps what the user had; without it nothing is dropped.
    if (auto failed = util::write_file_atomic(aside, text, true)) {
        log::log_line(
            fmt::format("{} : copie de côté impossible ({}).", path_.filename().string(), *failed));
        return;
    }
    for (const auto& key : dropped) data_.erase(key);
    // Marks the store dirty without scheduling it; drop_pending_ makes open_store save it once it
    // is registered.
    ++generation_;
    drop_pending_ = true;
    log::log_line(fmt::format("{} : clé répétée ({}) retirée, le fichier est gardé sous {}.",
                              path_.filename().string(), fmt::join(dropped, ", "),
                              aside.filename().string()));
}

std::expected<void, std::string> JsonStore::load(const StoreOptions& options) {
    // Read only as a regular file: a FIFO at the path would hold the start forever, a link may
    // lead anywhere. Such an entry (a folder aside) is moved aside like an unreadable file.
    util::RegularFileRead read = util::read_regular_file(path_, max_store_bytes);
    using Outcome = util::RegularFileRead::Outcome;
    if (read.outcome == Outcome::Missing) return {};
    // Reported as an error, not as an empty store: an empty one could later be saved over a file
    // that exists but could not be read.
    if (read.outcome == Outcome::Failed) {
        return std::unexpected(
            fmt::format("lecture de {} impossible : {}", path_.string(), errno_text(read.error)));
    }
    const bool not_regular = read.outcome == Outcome::NotRegular;
    // A folder blocks nothing and cannot be written over: it reads as nothing, as it always has.
    std::error_code kind_ec;
    // symlink_status does not follow links, so a link to a folder is not taken for a folder and is
    // moved aside.
    if (not_regular && fs::symlink_status(path_, kind_ec).type() == fs::file_type::directory)
        return {};
    const bool oversized = read.outcome == Outcome::TooLarge;
    std::string text = std::move(read.bytes);
    if (!not_regular && !oversized && is_blank(text)) return {};
    // The depth is checked before parsing. Text that is too deep, malformed or whose root is not
    // an object falls through to the renaming below.
    if (!not_regular && !oversized && !json_nested_deeper_than(text, max_store_depth)) {
        auto parsed = parse_json_checking_duplicates(text);
        if (parsed && parsed->value.is_object()) {
            data_ = std::move(parsed->value);
            duplicate_key_ = parsed->duplicate_key;
            if (duplicate_key_ && !options.drop_repeated_keys.empty()) drop_repeated(text, options);
            return {};
        }
    }
    // Keep the unreadable file for the user; the store starts empty.
    fs::path aside = path_;
    aside += ".unreadable-" + timestamp_now();
    for (int n = 1; fs::exists(aside); ++n) {
        aside = path_;
        aside += fmt::format(".unreadable-{}-{}", timestamp_now(), n);
    }
    std::error_code ec;
    // Renaming frees path_ for the next save. When it fails the open fails too, so no store exists
    // that could write over the unreadable file.
    fs::rename(path_, aside, ec);
    if (ec) {
        return std::unexpected(fmt::format("{} est illisible et ne peut être mis de côté : {}",
                                           path_.string(), ec.message()));
    }
    moved_aside_ = aside;
    if (not_regular)
        log::log_line(fmt::format("{} n'est pas un fichier ordinaire : mis de côté sous {}.",
                                  path_.filename().string(), aside.filename().string()));
    return {};
}

// Gives a copy, since another thread may change data_ once the lock is released. A key stored as
// JSON null gives a value holding null, not an empty optional.
std::optional<StoreValue> JsonStore::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = data_.find(key);
    if (it == data_.end()) {
        return std::nullopt;
    }
    return *it;
}

bool JsonStore::has(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

void JsonStore::set(std::string_view key, StoreValue value) {
    {
        std::lock_guard lock(mutex_);
        auto it = data_.find(key);
        if (it != data_.end() && *it == value) {
            return;
        }
        data_[std::string(key)] = std::move(value);
        mark_dirty_locked();
    }
    Saver::instance().schedule(this);
}

bool JsonStore::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        auto it = data_.find(key);
        if (it == data_.end()) {
            return false;
        }
        data_.erase(it);
        mark_dirty_locked();
    }
    Saver::instance().schedule(this);
    return true;
}

std::vector<std::string> JsonStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(data_.size());
    for (auto it = data_.begin(); it != data_.end(); ++it) {
        out.push_back(it.key());
    }
    return out;
}

StoreValue JsonStore::entries() const {
    std::lock_guard lock(mutex_);
    return data_;
}

// The caller must hold mutex_, which guards generation_.
void JsonStore::mark_dirty_locked() { ++generation_; }

// Takes the text and its generation under one lock, then writes. If a change makes generation 6
// while 5 is being written, saved_generation_ ends at 5 and the store stays dirty. A failed write
// does not advance it, so a later save tries again.
std::expected<void, std::string> JsonStore::save() {
    std::string text;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (generation_ == saved_generation_) {
            return {};
        }
        generation = generation_;
        // The replace handler turns invalid UTF-8 into a replacement character; the strict one
        // would throw and the file would not be written.
        text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
    }
    // Written outside the content lock so readers never wait for the disk; saves of one store
    // are ordered by the generation check below.
    std::lock_guard write_lock(write_mutex_);
    {
        std::lock_guard lock(mutex_);
        // Another save may have written newer content while this one waited: holding 5 when 6 is
        // already saved, it must not put the older text back.
        if (saved_generation_ >= generation) {
            return {};
        }
    }
    auto written = write_file_atomically(path_, text);
    if (!written) {
        return written;
    }
    std::lock_guard lock(mutex_);
    saved_generation_ = std::max(saved_generation_, generation);
    return {};
}

std::expected<std::shared_ptr<JsonStore>, std::string> open_store(const fs::path& path) {
    return open_store(path, StoreOptions{});
}

// The normalised absolute path is the key, so a/../b.json and b.json share a store; links are not
// resolved. Options matter only to the call that loads the file: a store already registered is
// returned as it is.
std::expected<std::shared_ptr<JsonStore>, std::string> open_store(const fs::path& path,
                                                                  const StoreOptions& options) {
    std::error_code ec;
    fs::path key = fs::absolute(path, ec).lexically_normal();
    if (ec) {
        key = path.lexically_normal();
    }
    std::lock_guard lock(registry_mutex);
    auto& stores = registry();
    if (auto it = stores.find(key); it != stores.end()) {
        return it->second;
    }
    // Temporaries of saves that a kill interrupted in an earlier run.
    if (std::size_t left = util::tidy_write_leftovers(key); left > 0) {
        log::log_line(
            fmt::format("{} fichier(s) temporaire(s) d'une écriture interrompue de {} "
                        "supprimé(s).",
                        left, key.filename().string()));
    }
    auto store = std::make_shared<JsonStore>(JsonStore::Private{}, key);
    // A store that fails to load is not registered, so the next open tries again.
    if (auto loaded = store->load(options); !loaded) {
        return std::unexpected(loaded.error());
    }
    // Make sure the saver outlives every store it may write at exit.
    (void)Saver::instance();
    stores.emplace(key, store);
    if (store->drop_pending_) {
        store->drop_pending_ = false;
        (void)store->save();  // a failed save leaves the file; the key is gone from memory
    }
    return store;
}

std::expected<void, std::string> flush_all() {
    std::vector<std::shared_ptr<JsonStore>> all;
    {
        std::lock_guard lock(registry_mutex);
        for (auto& [p, store] : registry()) {
            all.push_back(store);
        }
    }
    (void)Saver::instance().flush();
    // Each store is tried even after an error, and the first error is returned. This also covers
    // stores whose background save failed: they left pending_ but are still dirty.
    std::expected<void, std::string> first = {};
    for (auto& store : all) {
        if (auto done = store->save(); !done && first) {
            first = std::unexpected(done.error());
        }
    }
    return first;
}

}  // namespace lumova::shell
