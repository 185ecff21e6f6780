#pragma once
// The telemetry queue (telemetry-queue.jsonl) and its upload in batches to the relay's /events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::telemetry {

inline constexpr const char* queue_file_name = "telemetry-queue.jsonl";

struct QueueLimits {
    std::uint64_t wake_above = 49;
    std::uint64_t trim_above = 2050;
    std::int64_t max_age_seconds = 604'800;
    std::size_t keep = 2000;
    std::size_t batch_events = 200;
    std::size_t batch_bytes = 61'440;
    std::chrono::milliseconds request_timeout{20'000};
    std::chrono::milliseconds first_wait{60'000};
    std::chrono::milliseconds idle_wait{900'000};
    std::chrono::milliseconds first_backoff{60'000};
    std::chrono::milliseconds max_backoff{3'600'000};
    std::chrono::milliseconds flush_limit{3'000};
};
void set_queue_limits(QueueLimits limits);  // tests
QueueLimits queue_limits();

// telemetry-queue.jsonl in the data directory (created when missing), or nothing.
std::optional<std::filesystem::path> queue_file_path();

// Appends one line. A file whose last line lacks its line feed gets one first; a failed or short
// write is cut back, so a torn append never glues two events together.
void append_telemetry_event(const std::string& line, const std::filesystem::path& path);
std::vector<std::string> read_queue_lines(const std::filesystem::path& path);
std::vector<std::string> trim_queue(std::vector<std::string> lines, std::int64_t now_seconds);
// Replaces the content whole (a new file renamed over the old one); false when it could not.
bool rewrite_queue(const std::filesystem::path& path, const std::vector<std::string>& lines);

// The batch context's language tag from the locale variables ("und" when unusable).
std::string langue_from_env();
std::string langue_of(std::string_view locale);

// How many events one batch takes from the head of `lines`: consumed lines, and the indexes
// of the events taken (unreadable lines are consumed, not taken).
struct BatchCut {
    std::size_t consumed = 0;
    std::vector<std::size_t> taken;
};
BatchCut cut_batch(const std::vector<std::string>& lines, std::size_t max_events,
                   std::size_t max_bytes);

enum class SendOutcome { Done, Failed };
// Uploads the whole queue, batch after batch. Refused while telemetry is off. Stops (failed)
// when `deadline` passes, aborting the transfer under way.
SendOutcome send_telemetry_batch(
    const std::string& version,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// One upload bounded by the flush limit (3 s); used at exit.
void flush_telemetry(const std::string& version);

void count_pending_telemetry();
std::uint64_t pending_telemetry();
void wake_telemetry_loop();

// The background loop (runs until the process ends; returns at once when already started).
void spawn_telemetry_loop(const std::string& version);

}  // namespace lumova::telemetry
