#include "telemetry/state_store.hpp"

#include <atomic>

#include "shell/json_store.hpp"
#include "telemetry/install.hpp"
#include "util/paths.hpp"

namespace lumova::telemetry {

namespace {
// A file that repeated a key reads as the default record until this process writes it anew.
std::atomic<bool> rewritten{false};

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

void save_telemetry_state(const State& state) {
    auto s = store();
    if (!s) return;
    s->set(state_key, serialize_state(state));
    if (s->save()) rewritten = true;
}

std::optional<std::string> valid_install_id() {
    State s = load_telemetry_state();
    if (!is_valid_install_id(s.install)) return std::nullopt;
    return s.install;
}

}  // namespace lumova::telemetry
