#pragma once
// Diagnostics reports: when a failure comes back, after a crash or a run of empty dictations,
// one JSON file with the end of the logs (user text and secrets taken out) and the machine's
// facts, sent to the relay and deleted once answered.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::diagnostics {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct DiagnosticsState {
    std::map<std::string, std::vector<std::int64_t>> seen;
    std::map<std::string, std::string> sent;
    std::uint32_t empty_run = 0;
    bool operator==(const DiagnosticsState&) const = default;
};
DiagnosticsState load_diagnostics_state(const fs::path& data_dir);
void save_diagnostics_state(const fs::path& data_dir, const DiagnosticsState& s);

struct Limits {
    std::size_t log_tail_bytes = 524'288;
    std::size_t report_bytes = 245'760;
    std::size_t reports_kept = 5;
    std::int64_t report_max_age_seconds = 604'800;
    std::chrono::milliseconds request_timeout{30'000};
    std::chrono::milliseconds first_wait{30'000};
    std::chrono::milliseconds pass_interval{300'000};
};
void set_limits(Limits l);  // tests
Limits limits();

// Where the machine facts are read: "/" normally (tests give a folder with proc/ and etc/).
void set_system_root(fs::path root);

// What the report is made of besides the logs: src/lib builds it once at start, and its callers
// hand it to every call that writes or counts a report.
struct ReportSources {
    std::string version;
    std::function<std::vector<std::string>()> microphones;    // display names
    std::function<std::vector<std::string>()> extra_secrets;  // e.g. the local server's key
    std::function<std::int64_t()> now_seconds;                // default: the system clock
    std::function<std::string()> today;                       // default: local "YYYY-MM-DD"
    std::function<std::string()> kernel_release;              // its bytes; default: uname
};

std::string read_log_tail(const std::optional<fs::path>& folder, const std::string& name,
                          std::size_t max_lines);
std::string redact_log_line(const std::string& line);
std::string clean_server_log(const std::string& text, const std::optional<std::string>& home);

Json machine_facts(const ReportSources& sources);
// The report, with every text already masked.
Json build_diagnostic_report(const ReportSources& sources, const std::string& install,
                             const std::string& area, const std::string& detail_part,
                             const std::optional<std::string>& detail,
                             const std::optional<std::string>& home, const std::string& journal,
                             const std::string& llama, const std::string& llama_previous);

// Records an occurrence and, when due, writes a report in the background and starts an upload.
// Callers check the opt-out; the report work itself also refuses while telemetry is off.
void trigger_diagnostics(const ReportSources& sources, const std::string& code,
                         const std::optional<std::string>& detail);
void report_empty_dictation(const ReportSources& sources, bool empty);
// Writes the report file now; its path, or nothing.
std::optional<fs::path> collect_diagnostics(const ReportSources& sources, const std::string& code,
                                            const std::optional<std::string>& detail);

void send_diagnostics();
void spawn_diagnostics_loop();

}  // namespace lumova::diagnostics
