#include "telemetry/state_store.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/json_store.hpp"
#include "telemetry/install.hpp"
#include "telemetry/installed_date.hpp"
#include "util/data_dir_memo.hpp"
#include "util/paths.hpp"

namespace lumova::telemetry {

namespace {
// A file that repeated a key reads as the default record until this process writes it anew.
std::atomic<bool> rewritten{false};
// Bumped after each write of the record (this file is its only writer).
std::atomic<std::uint64_t> record_changes{0};

std::shared_ptr<shell::JsonStore> store() {
    auto s = shell::open_store(util::data_dir() / state_file_name);
    return s ? *s : nullptr;
}
}  // namespace

State load_telemetry_state() {
    auto s = store();
    if (!s || (s->had_duplicate_key() && !rewritten.load())) return State{};
    auto v = s->get(state_key);
    if (!v) return State{};
    return parse_state(*v).value_or(State{});
}

std::string installed_date() {
    static std::mutex m;
    static util::DataDirMemo folder;
    static std::shared_ptr<shell::JsonStore> cached_store;
    static std::uint64_t cached_changes = 0;
    static bool cached_rewritten = false;
    static std::string cached;
    std::lock_guard lock(m);
    // The store of the same folder is the same store: opened again only when the folder moved.
    std::shared_ptr<shell::JsonStore> s =
        folder.unchanged() && cached_store ? cached_store : store();
    if (!s) {
        cached_store.reset();
        return {};
    }
    // Read before the record: a change made meanwhile only makes the next call read again.
    const std::uint64_t changes = record_changes.load();
    const bool now_rewritten = rewritten.load();
    if (cached_store == s && cached_changes == changes && cached_rewritten == now_rewritten)
        return cached;
    std::string installed;
    if (!s->had_duplicate_key() || now_rewritten)
        if (auto v = s->get(state_key))
            if (auto st = parse_state(*v)) installed = std::move(st->installed);
    cached_store = s;
    cached_changes = changes;
    cached_rewritten = now_rewritten;
    cached = installed;
    return installed;
}

void save_telemetry_state(const State& state) {
    auto s = store();
    if (!s) return;
    s->set(state_key, serialize_state(state));
    ++record_changes;
    if (s->save()) rewritten = true;
}

std::optional<std::string> valid_install_id() {
    State s = load_telemetry_state();
    if (!is_valid_install_id(s.install)) return std::nullopt;
    return s.install;
}

}  // namespace lumova::telemetry
