#pragma once
// JSON key-value stores kept as one object per file (settings.json, context.json, ...).
//
// A store is opened by path once per process; later opens of the same path share the same
// in-memory content. Changes are written back about 100 ms after the last one, always as a whole
// new file renamed over the old one (mode 0600), so a crash never leaves half a file. A file that
// cannot be parsed is moved aside, never silently overwritten.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::shell {

using StoreValue = nlohmann::ordered_json;

// What a store does on its first open beyond reading the file.
struct StoreOptions {
    // Top-level keys dropped when the file repeats them or repeats a key inside their value (a
    // parser keeps only the last value, which the next save would make the only one): the file's
    // bytes are copied aside first as "<name>.unreadable-<stamp>", then the key is removed and
    // the store saved.
    std::vector<std::string> drop_repeated_keys;
};

class JsonStore {
public:
    // Use open_store; public only for make_shared.
    struct Private {};
    JsonStore(Private, std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    std::optional<StoreValue> get(std::string_view key) const;
    bool has(std::string_view key) const;
    // Schedules a save unless the value is already stored as given.
    void set(std::string_view key, StoreValue value);
    // True when the key was present.
    bool remove(std::string_view key);
    std::vector<std::string> keys() const;
    // The whole object, in file order.
    StoreValue entries() const;

    // Writes the content now when it changed since the last write.
    std::expected<void, std::string> save();

    // What the first open found: a key repeated inside one object anywhere in the file (the
    // parser kept its last value), and where an unreadable file was moved aside.
    bool had_duplicate_key() const { return duplicate_key_; }
    const std::optional<std::filesystem::path>& moved_aside() const { return moved_aside_; }

private:
    friend std::expected<std::shared_ptr<JsonStore>, std::string> open_store(
        const std::filesystem::path& path, const StoreOptions& options);
    std::expected<void, std::string> load(const StoreOptions& options);
    void mark_dirty_locked();
    void drop_repeated(const std::string& text, const StoreOptions& options);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::mutex write_mutex_;  // one write of this file at a time
    StoreValue data_ = StoreValue::object();
    std::uint64_t generation_ = 0;  // bumped on every change
    std::uint64_t saved_generation_ = 0;
    bool duplicate_key_ = false;
    bool drop_pending_ = false;  // keys dropped on load: saved once the store is registered
    std::optional<std::filesystem::path> moved_aside_;
};

// Opens (or returns the already open) store of that file. A missing file is an empty store; the
// folder is created on the first save. Fails only when the file exists and cannot be read.
std::expected<std::shared_ptr<JsonStore>, std::string> open_store(
    const std::filesystem::path& path);
// The same with options for the first open (later opens share the store as it is).
std::expected<std::shared_ptr<JsonStore>, std::string> open_store(const std::filesystem::path& path,
                                                                  const StoreOptions& options);

// Writes every store with pending changes now; called before the process exits. Returns the
// first failure, after trying all stores.
std::expected<void, std::string> flush_all();

// Delay between a change and its automatic save.
inline constexpr std::chrono::milliseconds store_save_delay{100};

// The records are a few KiB: a store file longer than this, or holding a value nested deeper,
// is unreadable (moved aside, the store starts empty). The size is judged before anything is
// read, the depth before anything is parsed: a parsed value that deep cannot even be copied.
inline constexpr std::uint64_t max_store_bytes = 16ull << 20;
inline constexpr std::size_t max_store_depth = 512;
// Whether arrays and objects in a JSON text nest deeper than `limit` (brackets inside strings
// do not count). Meant to run before a parse, on any text.
bool json_nested_deeper_than(std::string_view text, std::size_t limit);

// A file of the data folder (a queue, a report, a marker) read whole only when it is a regular
// file within `max_bytes`: anything else (a FIFO, a link, a folder) or a longer file is skipped
// with one log line per path and process. Nothing when it is missing, skipped or unreadable.
std::optional<std::string> read_data_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes = max_store_bytes);
// The same for a file of lines (the telemetry queue): one longer than `max_bytes` gives its newest
// whole lines that fit, read from its end, and the log says how many bytes of older lines were
// left out (once per path and size).
std::optional<std::string> read_data_file_tail(const std::filesystem::path& path,
                                               std::uint64_t max_bytes = max_store_bytes);

// Parsing helpers, shared with the tests: parses `text` as JSON, telling whether any object in it
// repeats a key.
struct ParsedJson {
    StoreValue value;
    bool duplicate_key = false;
};
std::expected<ParsedJson, std::string> parse_json_checking_duplicates(std::string_view text);
// The top-level keys of an object text that are repeated or hold a repeated key in their value.
std::set<std::string> keys_with_repeats(std::string_view text);

// Replaces `path` by a file holding `bytes`: temporary file in the same folder, fsync, rename.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace lumova::shell
