/*
 * Stores recorded events as JSON lines in a file and uploads them in batches over HTTP. Appends,
 * trims and rewrites of the file run under one lock, which the uploader gives up during the
 * request so that recording can go on. An upload reads the file, cuts a batch off its head, posts
 * it, then reads the file again and removes the lines it consumed. A counter of waiting lines
 * decides when to trim and when to wake the background thread, which sends, sleeps and backs off
 * after failures. That counter starts at zero, so lines left by an earlier run need a count from
 * the file first.
 */
#include "telemetry/queue.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "log/log.hpp"
#include "settings/settings.hpp"
#include "shell/json_store.hpp"
#include "telemetry/install.hpp"
#include "telemetry/state_store.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"

namespace lumova::telemetry {

namespace {

// Held from reading the file to replacing it, since an append in between would be lost with the
// old file. read_queue_lines() and rewrite_queue() do not take it themselves, and it is not
// recursive, so neither may start to. It also guards `acknowledged`.
std::mutex queue_lock;
// Written under queue_lock; atomic so that the loop and pending_telemetry() can read it without
// waiting for file work.
std::atomic<std::uint64_t> pending{0};
// Allows one upload at a time, and tells append_telemetry_event() to leave the head of the file
// alone meanwhile.
std::atomic<bool> sending{false};

// Lines delivered but still in the file because the rewrite failed (full disk): never resent
// by this process, removed by the next rewrite that succeeds.
std::vector<std::string> acknowledged;

// Separate from queue_lock because queue_limits() is called both with and without that lock held.
std::mutex limits_mutex;
QueueLimits limits_slot;

std::mutex wake_mutex;
std::condition_variable wake_cv;
// Remembers a wake that arrives while the loop is uploading; the notification alone would find no
// waiter and be lost.
bool wake_flag = false;

std::int64_t now_s() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A clock set before 1970 reads as 0, so no negative time reaches the age test.
    return s < 0 ? 0 : s;
}

// Drops the remembered delivered lines (first occurrence each) from what was read.
void skip_acknowledged(std::vector<std::string>& lines) {
    for (const auto& a : acknowledged) {
        // Erases one occurrence per remembered line, because two events may have the same text:
        // with A remembered, A B A becomes B A and the second A is still sent.
        for (auto it = lines.begin(); it != lines.end(); ++it)
            if (*it == a) {
                lines.erase(it);
                break;
            }
    }
}

// Rewrites under the queue lock; remembered delivered lines are forgotten once gone from disk.
bool rewrite_locked(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    // On failure neither `acknowledged` nor `pending` changes; each caller then sets `pending` to
    // suit its own case.
    if (!rewrite_queue(path, lines)) return false;
    acknowledged.clear();
    pending = lines.size();
    return true;
}

// A line nested deeper than the stores allow, or longer than a store may be, is nobody's event:
// parsing it is costly and writing it out again recurses per level, so it is dropped unread, with
// one log line per line and process. A long flat line is still an event: it goes alone.
bool plausible_event(std::string_view line) {
    // The size test comes first, so an oversized line is refused without being scanned for depth.
    if (line.size() <= shell::max_store_bytes &&
        !shell::json_nested_deeper_than(line, shell::max_store_depth))
        return true;
    // Has its own lock because cut_batch() gets here without queue_lock. Hashes are kept rather
    // than the lines, which may be huge.
    static std::mutex logged_mutex;
    static std::set<std::size_t> logged;
    bool first = false;
    {
        std::lock_guard lock(logged_mutex);
        first = logged.insert(std::hash<std::string_view>{}(line)).second;
    }
    if (first)
        log::log_line(
            fmt::format("Mesure : ligne de {} écartée ({} octets, trop longue ou trop imbriquée).",
                        queue_file_name, line.size()));
    return false;
}

}  // namespace

// A running upload keeps the copy it took at its start; the loop picks new limits up after its
// next wait.
void set_queue_limits(QueueLimits l) {
    std::lock_guard lock(limits_mutex);
    limits_slot = l;
}
QueueLimits queue_limits() {
    std::lock_guard lock(limits_mutex);
    return limits_slot;
}

std::optional<std::filesystem::path> queue_file_path() {
    std::error_code ec;
    auto dir = util::data_dir();
    // The error is ignored because the directory test below decides, whether the folder was just
    // made or already there.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir / queue_file_name;
}

void append_telemetry_event(const std::string& line, const std::filesystem::path& path) {
    // Kept through the trim at the end, so that no other append falls between its read and its
    // rewrite.
    std::lock_guard lock(queue_lock);
    // Never a FIFO or a link: the append would block or write elsewhere.
    int fd = util::open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    // The size before the write serves twice: it locates the last byte, and it is the length a
    // failed write is cut back to.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    std::string bytes;
    if (st.st_size > 0) {
        // Starts as a line feed so that a failed read adds nothing. The feed goes into the same
        // buffer as the event, so a cut-back removes both.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes.push_back('\n');
    }
    bytes += line;
    bytes.push_back('\n');
    std::size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped; zero or
    // an error leaves `done` short and leads to the cut-back.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != bytes.size()) {
        // Cut a torn line back off, so the next append starts on a whole line.
        if (::ftruncate(fd, st.st_size) != 0) {
        }
        ::close(fd);
        // Returns before the counter is raised: only a line written whole counts as pending.
        return;
    }
    ::close(fd);
    auto l = queue_limits();
    std::uint64_t n = ++pending;
    // The gap between the two limits spreads the cost of rewriting: by default the 2051st line
    // trims the file to 2000, and the next trim comes 51 appends later. During an upload the trim
    // is skipped, since the uploader removes its lines by their count from the head.
    if (n > l.trim_above && !sending.load()) {
        auto lines = read_queue_lines(path);
        auto kept = trim_queue(lines, now_s());
        // Trimming only removes lines, so an equal count means an unchanged list and the file need
        // not be written.
        if (kept.size() != lines.size()) {
            if (!rewrite_locked(path, kept)) pending = lines.size();
        } else {
            pending = kept.size();
        }
    }
    // Tests the count from before any trim; by default the 50th waiting line is the first to wake
    // the loop.
    if (n > l.wake_above) wake_telemetry_loop();
}

std::vector<std::string> read_queue_lines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    (void)util::tidy_write_leftovers(path);
    // A queue past the bound still holds its newest events: they are read, the older lines left
    // out (the next rewrite drops them).
    auto text = shell::read_data_file_tail(path);
    if (!text) return out;
    std::size_t start = 0;
    // `<=` lets a last line without its line feed be read too. After a final line feed it gives
    // one empty line, which is dropped below.
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string_view line = std::string_view(*text).substr(start, end - start);
        start = end + 1;
        // A line that is not UTF-8 cannot be an event; the others stay.
        if (!util::is_valid_utf8(line)) continue;
        std::string_view l = util::trim(line);
        if (!l.empty() && plausible_event(l)) out.emplace_back(l);
    }
    return out;
}

// Works on its own copy, so kept strings can be moved out. Dropped lines do not count towards
// `keep`, and the result is back in file order.
std::vector<std::string> trim_queue(std::vector<std::string> lines, std::int64_t now) {
    auto l = queue_limits();
    // Newest first, stopping at the bound: a long queue costs the parse of what is kept, not of
    // every line.
    std::vector<std::string> kept;
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < l.keep; ++it) {
        if (!plausible_event(*it)) continue;
        // With exceptions off, bad JSON gives a discarded value, which the object test then
        // refuses.
        auto j = nlohmann::json::parse(*it, nullptr, false);
        if (!j.is_object()) continue;
        auto t = j.find("t");
        if (t == j.end() ||
            !(t->is_number_unsigned() || (t->is_number_integer() && t->get<std::int64_t>() >= 0)))
            continue;
        // The bound is inclusive: with the default age, an event at t = 1000 is still kept at
        // 605800 and dropped at 605801. An event dated in the future is kept.
        if (t->get<std::int64_t>() + l.max_age_seconds < now) continue;
        kept.push_back(std::move(*it));
    }
    // Oldest first again, the order in which batches are cut from the head.
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool rewrite_queue(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) {
        bytes += l;
        bytes.push_back('\n');
    }
    // write_file_atomic() returns a value when it fails, hence the negation. An empty list leaves
    // an empty file.
    return !util::write_file_atomic(path, bytes, true).has_value();
}

// Examples: "fr_FR.UTF-8" gives "fr-FR" and "fr" stays "fr". "C.UTF-8" gives "und" because one
// letter is too short, and "zh_Hant_TW" does too, because "HANT-TW" is not a two-letter region.
std::string langue_of(std::string_view loc) {
    std::string s(loc.substr(0, loc.find_first_of("@.")));
    for (char& c : s)
        if (c == '_') c = '-';
    auto lower = [](std::string t) {
        // The cast matters: passing a negative char to tolower() is undefined.
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    auto upper = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t;
    };
    std::string lang, region;
    auto dash = s.find('-');
    if (dash != std::string::npos) {
        lang = lower(s.substr(0, dash));
        region = upper(s.substr(dash + 1));
    } else {
        lang = lower(s);
    }
    auto letters = [](const std::string& t, char a, char z) {
        for (char c : t)
            if (c < a || c > z) return false;
        return true;
    };
    if (lang.size() < 2 || lang.size() > 3 || !letters(lang, 'a', 'z')) return "und";
    if (dash == std::string::npos) return lang;
    if (region.size() != 2 || !letters(region, 'A', 'Z')) return "und";
    return lang + "-" + region;
}

// An empty variable counts as unset. LANGUAGE may hold a list, of which the first entry is used:
// "fr:en" gives "fr". With LANGUAGE and both LC_ variables empty, LANG decides.
std::string langue_from_env() {
    auto get = [](const char* n) -> std::string {
        const char* v = std::getenv(n);
        return v ? v : "";
    };
    std::string first = get("LANGUAGE");
    first = first.substr(0, first.find(':'));
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (first.empty()) first = get(n);
    return langue_of(first);
}

// `consumed` counts a prefix of `lines`, including unreadable ones, while `taken` points at the
// events to send. With room for two events, the lines bad, A, B, C give consumed 3 and taken 1 and
// 2.
BatchCut cut_batch(const std::vector<std::string>& lines, std::size_t max_events,
                   std::size_t max_bytes) {
    BatchCut cut;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < lines.size() && cut.taken.size() < max_events; ++i) {
        // Consumed so that the caller removes it with the batch; left in place, it would stay at
        // the head of the queue.
        if (!plausible_event(lines[i]) || !nlohmann::json::accept(lines[i])) {
            ++cut.consumed;
            continue;
        }
        // The first event is taken whatever its size, or one larger than `max_bytes` would block
        // the queue for good. With the default 61440, events of 40000 and 30000 bytes go in two
        // batches.
        if (!cut.taken.empty() && bytes + lines[i].size() > max_bytes) break;
        bytes += lines[i].size();
        cut.taken.push_back(i);
        ++cut.consumed;
    }
    return cut;
}

SendOutcome send_telemetry_batch(const std::string& version,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Done here means nothing to retry: the loop returns to its idle wait rather than backing off.
    // The missing folder, address or identifier below answer the same way.
    if (!telemetry_enabled()) return SendOutcome::Done;
    if (sending.exchange(true)) return SendOutcome::Done;
    // Built only after the exchange succeeded, so a refused call cannot clear the flag of the
    // upload under way. Its destructor clears the flag on every later return.
    struct Clear {
        ~Clear() { sending = false; }
    } clear;
    auto path = queue_file_path();
    if (!path) return SendOutcome::Done;
    settings::Settings s = settings::load_settings();
    // Trailing slashes go, so that adding "/events" gives exactly one.
    std::string base(util::trim(s.remote_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return SendOutcome::Done;
    auto install = valid_install_id();
    if (!install) return SendOutcome::Done;
    std::optional<std::string> token;
    // A token the keyring has not given yet goes as no authorisation at all.
    if (s.account && !s.account->token_unknown && !s.account->token.empty())
        token = s.account->token;
    // The batch's keys in byte order: "events" first, then the context's own (sorted).
    const std::string context_keys =
        nlohmann::json{{"install", *install},
                       {"langue", langue_from_env()},
                       {"os", "linux"},
                       {"version", version}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            .substr(1);
    auto l = queue_limits();

    // Each round sends one batch and removes it, until nothing is left. `batch_events` must be
    // above 0, or a round would consume no line and the loop would not advance.
    for (;;) {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(queue_lock);
            auto read = read_queue_lines(*path);
            skip_acknowledged(read);
            lines = trim_queue(std::move(read), now_s());
            // Written back before the cut, because the lines to remove later are counted from the
            // head of the file.
            if (!rewrite_locked(*path, lines)) pending = lines.size();
        }
        if (lines.empty()) return SendOutcome::Done;
        BatchCut cut = cut_batch(lines, l.batch_events, l.batch_bytes);
        // A cut may hold unreadable lines alone; they are then removed without any request.
        if (!cut.taken.empty()) {
            // Each event goes as its line's own text (whole JSON, checked by the cut): a parsed
            // value written out again would cost a copy and a recursion per level.
            std::string body = "{\"events\":[";
            for (std::size_t k = 0; k < cut.taken.size(); ++k) {
                if (k) body.push_back(',');
                body += lines[cut.taken[k]];
            }
            // `context_keys` was stripped of its opening brace, so it continues this object and
            // its own last brace closes the body.
            body += "],";
            body += context_keys;
            util::HttpRequest req;
            req.method = "POST";
            req.url = base + "/events";
            req.body = std::move(body);
            req.headers.emplace_back("Content-Type", "application/json");
            if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
            req.connect_timeout = l.request_timeout;
            req.total_timeout = l.request_timeout;
            // A redirect therefore comes back as a plain 3xx status and counts as a refusal below.
            req.follow_redirects = false;
            // The relay's answer counts by its status alone: its body is never read.
            req.max_body_bytes = 0;
            req.stop_at_body_bound = true;
            if (deadline)
                req.should_abort = [d = *deadline] {
                    return std::chrono::steady_clock::now() >= d;
                };
            auto res = util::http_request(req);
            // Returning before the removal keeps the batch in the file for the next attempt, as do
            // 429 and the 5xx statuses.
            if (!res) return SendOutcome::Failed;
            if (res->status == 429 || (res->status >= 500 && res->status <= 599))
                return SendOutcome::Failed;
            // Another refusal, such as 400, is logged and the batch is still removed: kept, it
            // would hold up everything behind it.
            if (res->status < 200 || res->status > 299)
                log::log_line("Mesure : lot refusé par le relais (" +
                              util::status_text(res->status) + ")");
        }
        {
            std::lock_guard lock(queue_lock);
            // Events may have been appended during the request, so the file is read again. If 250
            // lines were there, 200 were sent and 3 arrived, 253 are read and the last 53 stay.
            auto now_lines = read_queue_lines(*path);
            skip_acknowledged(now_lines);
            // The minimum covers a file that became shorter, or vanished, during the request.
            std::vector<std::string> consumed(
                now_lines.begin(),
                now_lines.begin() + static_cast<long>(std::min(cut.consumed, now_lines.size())));
            std::vector<std::string> rest(
                consumed.size() < now_lines.size()
                    ? now_lines.begin() + static_cast<long>(consumed.size())
                    : now_lines.end(),
                now_lines.end());
            if (!rewrite_locked(*path, rest)) {
                acknowledged.insert(acknowledged.end(), consumed.begin(), consumed.end());
                pending = rest.size();
            }
        }
        // Checked after the removal, so a delivered batch is not sent again. Past the deadline the
        // answer is Failed even if the queue has just been emptied.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return SendOutcome::Failed;
    }
}

// The outcome is ignored: what could not be sent in time stays in the file. If another upload is
// running, this returns at once without waiting for it.
void flush_telemetry(const std::string& version) {
    auto l = queue_limits();
    (void)send_telemetry_batch(version, std::chrono::steady_clock::now() + l.flush_limit);
}

// Takes the count from the file itself. Without it the loop sees 0 and leaves the lines of an
// earlier run unsent until a new event is appended.
void count_pending_telemetry() {
    auto path = queue_file_path();
    std::lock_guard lock(queue_lock);
    pending = path ? read_queue_lines(*path).size() : 0;
}

std::uint64_t pending_telemetry() { return pending.load(); }

void wake_telemetry_loop() {
    {
        // Set under the lock, so a wake cannot slip between the loop's look at the flag and its
        // going to sleep.
        std::lock_guard lock(wake_mutex);
        wake_flag = true;
    }
    wake_cv.notify_all();
}

void spawn_telemetry_loop(const std::string& version) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    // `version` is copied because the detached thread outlives the caller's reference.
    std::thread([version] {
        util::ensure_signal_stack();
        auto l = queue_limits();
        auto wait = l.first_wait;
        std::optional<std::chrono::milliseconds> backoff;
        for (;;) {
            {
                std::unique_lock lock(wake_mutex);
                // Ends at the timeout or as soon as the flag is set, including one set during the
                // last upload. A wake therefore also cuts a backoff short.
                wake_cv.wait_for(lock, wait, [] { return wake_flag; });
                wake_flag = false;
            }
            l = queue_limits();
            if (pending.load() == 0) {
                wait = l.idle_wait;
                continue;
            }
            if (send_telemetry_batch(version) == SendOutcome::Failed) {
                // By default the waits are 1, 2, 4, 8, 16 and 32 minutes, then 60, where the limit
                // replaces 64. A success starts the series over.
                backoff = backoff ? std::min(*backoff * 2, l.max_backoff) : l.first_backoff;
                wait = *backoff;
            } else {
                backoff.reset();
                wait = l.idle_wait;
            }
        }
    }).detach();
}

}  // namespace lumova::telemetry
