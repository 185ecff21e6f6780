/*
 * Holds the local engine's status, phase and request counters, and tells the pages about each
 * status change. The first read derives a status from the model files on disk; later ones come
 * through the setter, which stores the status, moves the phase, logs, may raise the ready toast,
 * and then emits JSON. Foreground requests raise a running count and a watch value, so that
 * background work waiting on the watch wakes up and can give way. The end of the file judges from
 * two readings of the kernel's processor counters whether the machine is idle.
 */
#include "llm/engine/engine.hpp"

#include <condition_variable>
#include <csignal>
#include <sstream>
#include <thread>

#include "llm/download/model_files.hpp"
#include "llm/server/machine.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "util/page_names.hpp"

namespace lumova::llm {

// The initial 0 is EnginePhase::Error, so the phase reads as Error until a first status is derived
// or set.
std::atomic<std::uint8_t> engine_phase{0};
std::atomic<std::uint64_t> local_requests_running{0};
std::atomic<std::uint64_t> last_local_use_ms{0};
std::atomic<std::uint64_t> last_watchdog_check_ms{0};
std::atomic<bool> watchdog_running{false};
std::atomic<bool> sleep_watch_started{false};
std::atomic<bool> background_measure_running{false};
std::atomic<bool> machine_measure_running{false};

RestartInstants& restart_instants() {
    static RestartInstants r;
    return r;
}

// Runs when the last shared pointer to the state goes, so no lock is needed. The wait after the
// kill reaps the child, which would otherwise stay as a zombie.
EngineState::~EngineState() {
    if (!process) return;
    process->child.kill(SIGKILL);
    (void)process->child.wait();
}

EnginePhase current_phase() { return static_cast<EnginePhase>(engine_phase.load()); }
void set_phase(EnginePhase phase) { engine_phase.store(static_cast<std::uint8_t>(phase)); }

namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<std::uint64_t> value{0};
};
Watch& watch() {
    static Watch w;
    return w;
}

const char* kind_name(EngineStatus::Kind k) {
    switch (k) {
        case EngineStatus::Kind::Missing:
            return "missing";
        case EngineStatus::Kind::Downloading:
            return "downloading";
        case EngineStatus::Kind::Starting:
            return "starting";
        case EngineStatus::Kind::Ready:
            return "ready";
        case EngineStatus::Kind::Error:
            return "error";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a kind is added.
    return "error";
}

// Tries the complete file first, then the partial one, and sets the phase to match its answer.
// With no main file and a partial of 1000 bytes it gives downloading(1000, total).
EngineStatus derive_status() {
    const auto total = active_model_files().main.size;
    auto dir = get_models_dir();
    if (!dir) {
        set_phase(EnginePhase::Missing);
        return EngineStatus::missing(total);
    }
    const auto main = *dir / active_model_files().main.name;
    // A complete file gives Starting and not Ready, since a file on disk does not show that a
    // server answers.
    if (path_exists(main)) {
        set_phase(EnginePhase::Starting);
        return EngineStatus::starting();
    }
    std::error_code ec;
    auto part = partial_path(main);
    auto size = std::filesystem::file_size(part, ec);
    // The error_code overload does not throw: an absent partial simply sets ec and falls through
    // to the checks below.
    if (!ec) {
        set_phase(EnginePhase::Downloading);
        return EngineStatus::downloading(size, total);
    }
    if (path_exists(part)) {  // a partial that is not a regular file: its length is unknown
        set_phase(EnginePhase::Downloading);
        return EngineStatus::downloading(0, total);
    }
    set_phase(EnginePhase::Missing);
    return EngineStatus::missing(total);
}

// No callback, a failed query and a hidden bar all give false, so in each of these cases the toast
// may still be shown.
bool popup_is_visible(const EngineHost& host) {
    if (!host.popup_visible) return false;
    auto v = host.popup_visible();
    return v.value_or(false);
}

}  // namespace

std::uint64_t engine_watch_value() { return watch().value.load(); }

// The predicate is tested before sleeping, so a change made after the caller read `seen` returns
// true at once, and a spurious wake-up does not end the wait.
bool wait_engine_watch_change(std::uint64_t seen, std::chrono::milliseconds limit) {
    auto& w = watch();
    std::unique_lock lock(w.mutex);
    return w.cv.wait_for(lock, limit, [&] { return w.value.load() != seen; });
}

// The derivation runs under the lock, so two first callers cannot both derive. It sets the phase
// but emits nothing.
EngineStatus current_engine_status(Engine& engine) {
    std::lock_guard lock(engine.status_mutex);
    if (!engine.status) engine.status = derive_status();
    return *engine.status;
}

void set_engine_status(Engine& engine, EngineStatus status) {
    std::optional<EngineStatus> previous;
    {
        // The lock covers only the swap. Logging and the host callbacks below run without it, so
        // they may read the status again without deadlock.
        std::lock_guard lock(engine.status_mutex);
        previous = std::exchange(engine.status, status);
    }
    const bool kind_changed = !previous || previous->kind != status.kind;
    bool toast = false;
    switch (status.kind) {
        case EngineStatus::Kind::Missing:
            set_phase(EnginePhase::Missing);
            break;
        case EngineStatus::Kind::Downloading:
            set_phase(EnginePhase::Downloading);
            // Remembered until the next Ready, whatever comes between. Downloading, Starting,
            // Ready gives one toast; a later Starting, Ready gives none, because the exchange
            // below has cleared the flag.
            engine.downloaded.store(true);
            break;
        case EngineStatus::Kind::Starting:
            if (kind_changed) log::log_line("IA locale : démarrage");
            set_phase(EnginePhase::Starting);
            break;
        case EngineStatus::Kind::Ready:
            if (kind_changed) log::log_line("IA locale : prête");
            set_phase(EnginePhase::Ready);
            toast = engine.downloaded.exchange(false);
            break;
        case EngineStatus::Kind::Error:
            if (kind_changed) log::log_line("IA locale : en erreur (" + status.message + ")");
            set_phase(EnginePhase::Error);
            break;
    }
    // The ready toast is best effort: a missing bar, a failed query or unreadable settings
    // never stop the status change.
    if (toast && !popup_is_visible(engine.host)) {
        // The flag is already cleared here, so a toast held back by a visible bar or unfinished
        // onboarding is not tried again at the next Ready.
        if (settings::load_settings().onboarded) {
            // The event first: the bar shows once its page has drawn the toast.
            if (engine.host.events)
                engine.host.events->emit_to(util::names::popup_window,
                                            util::names::lumova_local_ready, nullptr);
            if (engine.host.show_toast) engine.host.show_toast();
        }
    }
    // Sent even when the kind is unchanged, which is how download progress reaches the pages.
    emit_engine_status(engine, status);
}

void emit_engine_status(Engine& engine, const EngineStatus& status) {
    if (!engine.host.events) return;
    engine.host.events->emit(util::names::engine_status,
                             nlohmann::ordered_json::parse(serialize_engine_status(status)));
}

// Works on an object still open, without its closing brace: `{"state":"missing"` with total 5
// becomes `{"state":"missing","total":5`.
void serialize_u64_entry(std::string& object, std::string_view key, std::uint64_t value) {
    if (!object.empty() && object.back() != '{') object += ',';
    object += nlohmann::json(std::string(key)).dump();
    object += ':';
    object += std::to_string(value);
}

std::string serialize_engine_status(const EngineStatus& s) {
    std::string out = "{\"state\":\"";
    out += kind_name(s.kind);
    out += '"';
    switch (s.kind) {
        case EngineStatus::Kind::Missing:
            serialize_u64_entry(out, "total", s.total);
            break;
        case EngineStatus::Kind::Downloading:
            serialize_u64_entry(out, "downloaded", s.downloaded);
            serialize_u64_entry(out, "total", s.total);
            break;
        case EngineStatus::Kind::Error:
            out += ",\"message\":";
            // With the default handler, dump throws on invalid UTF-8; here the bad bytes become
            // replacement characters and the status still goes out.
            out += nlohmann::json(s.message).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
            break;
        default:
            break;
    }
    out += '}';
    return out;
}

LocalRequestGuard::LocalRequestGuard() {
    // The count first, so a background task woken by the watch already sees the request.
    local_requests_running.fetch_add(1);
    auto& w = watch();
    {
        // Raised under the mutex: otherwise a waiter that had just tested the old value and was
        // about to sleep would miss the notification.
        std::lock_guard lock(w.mutex);
        w.value.fetch_add(1);
    }
    w.cv.notify_all();
}

// The end of a request does not move the watch: waiters are woken by starts only and must read the
// count to see that requests are over.
LocalRequestGuard::~LocalRequestGuard() { local_requests_running.fetch_sub(1); }

// Only the first call stores the time. A request that fails or is cancelled never gets here in
// run_chat_on_engine, so it does not count as a use.
void LocalRequestGuard::complete() {
    if (done_) return;
    done_ = true;
    last_local_use_ms.store(now_ms());
}

// The guard is built directly in the caller's variable, as it can be neither copied nor moved, so
// the count rises exactly once.
LocalRequestGuard begin_local_request() { return LocalRequestGuard(); }

double ensure_ram_gb() {
    static const double gb = total_ram_gb();
    return gb;
}

// The set is static and stays valid; the returned lock is what protects it. Calling this again on
// a thread that still holds a guard would lock the same mutex twice.
WarmPromptsGuard lock_warm_prompts() {
    static std::mutex mutex;
    static std::set<std::uint64_t> hashes;
    return WarmPromptsGuard{std::unique_lock(mutex), &hashes};
}

// The counters only grow, so usage is the non-idle share of their increase. From "cpu 100 0 100
// 800" to "cpu 150 0 150 900" the total rises by 200 and idle by 100, which gives 50 %.
std::optional<double> cpu_usage_between(std::string_view before, std::string_view after) {
    auto totals = [](std::string_view stat) -> std::optional<std::pair<double, double>> {
        auto eol = stat.find('\n');
        std::string first(stat.substr(0, eol));
        // The space matters: it accepts the line for all processors together and refuses those of
        // single cores, such as "cpu0".
        if (!first.starts_with("cpu ")) return std::nullopt;
        std::istringstream in(first.substr(4));
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        if (v.size() < 4) return std::nullopt;
        double total = 0;
        for (std::size_t i = 0; i < v.size() && i < 8; ++i) total += v[i];  // guest time is in user
        double idle = v[3] + (v.size() > 4 ? v[4] : 0);                     // idle + iowait
        return std::pair{total, idle};
    };
    auto a = totals(before), b = totals(after);
    if (!a || !b) return std::nullopt;
    double dt = b->first - a->first, di = b->second - a->second;
    // Two identical readings would divide by zero, and counters that went back have no meaning.
    if (dt <= 0) return std::nullopt;
    return 100.0 * (dt - di) / dt;
}

// An unreadable figure counts as busy, so background work does not start on a guess. Exactly 40 %
// is busy too.
bool cpu_is_idle() {
    auto before = read_machine_text("/proc/stat");
    std::this_thread::sleep_for(cpu_idle_window);
    auto after = read_machine_text("/proc/stat");
    if (!before || !after) return false;
    auto usage = cpu_usage_between(*before, *after);
    return usage && *usage < cpu_idle_below_percent;
}

}  // namespace lumova::llm
