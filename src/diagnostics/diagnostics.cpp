/*
 * Notes failures under a code, decides when one earns a report, writes that report as a JSON file
 * and posts waiting files to the relay. trigger_diagnostics updates the stored occurrences and,
 * when a report is due, runs collect_diagnostics and then send_diagnostics on a detached thread;
 * the loop at the end repeats the sending. Collecting goes from log tails through filtering and
 * masking to one JSON text, halving the logs until it fits. The diagnostics folder is the queue
 * between writing and sending, so a report survives a restart. Separate locks guard the occurrence
 * state and the configuration, and a flag admits one sender at a time.
 */
#include "diagnostics/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "diagnostics/mask.hpp"
#include "log/log.hpp"
#include "settings/settings.hpp"
#include "shell/json_store.hpp"
#include "telemetry/install.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"

namespace lumova::diagnostics {

namespace {

// Held over the whole load, change and save of the state file, so two threads cannot overwrite
// each other's occurrence.
std::mutex state_mutex;
// Guards limits_slot and system_root. Readers get copies, so nobody holds a reference once the
// lock is gone.
std::mutex config_mutex;
Limits limits_slot;
fs::path system_root = "/";
std::atomic<bool> permit{false};

constexpr const char* state_file = "diagnostics.json";

// rel must be relative: joining an absolute path would replace system_root instead of extending
// it.
fs::path root_path(const char* rel) {
    std::lock_guard lock(config_mutex);
    return system_root / rel;
}

std::int64_t now_s(const ReportSources& s) {
    if (s.now_seconds) return s.now_seconds();
    auto v = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A system clock set before 1970 counts as 0; a clock supplied by the sources is used
    // unchanged.
    return v < 0 ? 0 : v;
}

std::string today(const ReportSources& s) {
    if (s.today) return s.today();
    auto t = util::clock().local_now();
    char buf[16];
    // Ten characters and the terminator for a four-digit year, for example 2031-04-09.
    // trigger_diagnostics only compares the text for equality, to tell one local day from another.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buf;
}

std::optional<std::string> home_dir() {
    const char* h = std::getenv("HOME");
    if (!h) return std::nullopt;
    std::string v(h);
    // A very short HOME would match all over a text: with "/" each path separator would become
    // "~". Such a value counts as no home at all.
    if (v.size() <= 3 || !util::is_valid_utf8(v)) return std::nullopt;
    return v;
}

std::string replace_home(std::string text, const std::optional<std::string>& home) {
    if (!home) return text;
    std::size_t at = 0;
    while ((at = text.find(*home, at)) != std::string::npos) {
        text.replace(at, home->size(), "~");
        // Steps over the one-byte "~" just written and searches on from there. The home must not
        // be empty, since an empty string is found at each position; home_dir guarantees more than
        // three bytes.
        at += 1;
    }
    return text;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A final line feed adds no empty line: "a\nb\n" gives a and b, and an empty text gives no
    // lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A carriage return goes only when a line feed follows it; one that ends an unterminated
        // last line stays.
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

// An unreadable file counts as empty, so a missing proc or etc file leaves its facts blank and the
// report still gets written.
std::string read_text(const fs::path& p) { return util::read_file(p).value_or(""); }
// The machine's own files may hold any byte; the report is UTF-8 JSON.
std::string read_fact_text(const fs::path& p) { return util::decode_utf8_lossy(read_text(p)); }

std::map<std::string, std::string> key_values(const std::string& text) {
    std::map<std::string, std::string> kv;
    for (const auto& line : split_lines(text)) {
        // Cuts at the first equals sign, so a value may contain others. Lines without one, such as
        // blank lines, are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v(util::trim(std::string_view(line).substr(eq + 1)));
        // Double quotes are removed wherever they stand in the value: NAME="Some Linux" gives Some
        // Linux.
        std::erase(v, '"');
        // Assignment, not insertion: when a key is repeated, its last value wins.
        kv[std::string(util::trim(std::string_view(line).substr(0, eq)))] = v;
    }
    return kv;
}

// Keeps one decimal: 15.56 becomes 155.6, then 156, then 15.6. JSON has no infinity or NaN, so a
// non-finite value becomes null.
Json round_gib(double gib) {
    double v = std::round(gib * 10.0) / 10.0;
    if (!std::isfinite(v)) return nullptr;
    return Json(v);
}

// The newer half of a text, starting on a character and then on a line.
std::string newer_half(const std::string& s) {
    // Below two bytes nothing is kept. Together with the halving this makes repeated calls reach
    // the empty string, which the trimming loop in collect_diagnostics needs in order to end.
    if (s.size() < 2) return {};
    // Rounds the kept part down: of 5 bytes, start is 3 and 2 remain. The next step moves past
    // UTF-8 continuation bytes, so no character is cut in two.
    std::size_t start = s.size() - s.size() / 2;
    while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) ++start;
    std::string kept = s.substr(start);
    auto nl = kept.find('\n');
    // Drops the partial first line. A half without a line feed is kept as it is, so one very long
    // line still shrinks step by step.
    if (nl != std::string::npos) kept.erase(0, nl + 1);
    return kept;
}

}  // namespace

void set_limits(Limits l) {
    std::lock_guard lock(config_mutex);
    limits_slot = l;
}
Limits limits() {
    std::lock_guard lock(config_mutex);
    return limits_slot;
}
void set_system_root(fs::path root) {
    std::lock_guard lock(config_mutex);
    system_root = std::move(root);
}

// Returns the stored state, or an empty one if the file is unreadable, malformed or has a wrongly
// typed field. A section that is simply absent keeps its default.
DiagnosticsState load_diagnostics_state(const fs::path& data_dir) {
    (void)util::tidy_write_leftovers(data_dir / state_file);
    auto text = shell::read_data_file(data_dir / state_file);
    if (!text || !util::is_valid_utf8(*text)) return {};
    auto parsed = shell::parse_json_checking_duplicates(*text);
    if (!parsed || parsed->duplicate_key || !parsed->value.is_object()) return {};
    const Json& v = parsed->value;
    DiagnosticsState st;
    if (auto it = v.find("seen"); it != v.end()) {
        // Rejects the whole state, including what was already read, so callers never work with
        // half of it.
        if (!it->is_object()) return {};
        for (const auto& [code, times] : it->items()) {
            if (!times.is_array()) return {};
            for (const auto& t : times) {
                if (!t.is_number_integer()) return {};
                st.seen[code].push_back(t.get<std::int64_t>());
            }
        }
    }
    if (auto it = v.find("sent"); it != v.end()) {
        if (!it->is_object()) return {};
        for (const auto& [code, day] : it->items()) {
            if (!day.is_string()) return {};
            st.sent[code] = day.get<std::string>();
        }
    }
    if (auto it = v.find("empty_run"); it != v.end()) {
        // Negative numbers and fractions fail the first test. The bound makes the narrowing below
        // lossless: 4294967295 passes, 4294967296 does not.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return {};
        st.empty_run = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    return st;
}

// The write's result is dropped: if it fails, this update is lost and the caller carries on.
// Callers hold state_mutex from the load before to the end of this call.
void save_diagnostics_state(const fs::path& data_dir, const DiagnosticsState& s) {
    Json j = Json::object();
    j["seen"] = Json::object();
    for (const auto& [code, times] : s.seen) j["seen"][code] = times;
    j["sent"] = Json::object();
    for (const auto& [code, day] : s.sent) j["sent"][code] = day;
    j["empty_run"] = s.empty_run;
    (void)util::write_file_atomic(data_dir / state_file, j.dump(), true);
}

// Returns up to max_lines whole lines from the end of the log, decoded to valid UTF-8. No folder,
// no regular file or no content gives an empty string.
std::string read_log_tail(const std::optional<fs::path>& folder, const std::string& name,
                          std::size_t max_lines) {
    if (!folder) return {};
    const int fd = util::open_regular_file(*folder / name, O_RDONLY);
    if (fd < 0) return {};
    // Closes the descriptor on each way out, including an exception from a failed allocation.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    struct stat st {};
    // If the size cannot be read it counts as 0, and reading then starts at the beginning of the
    // file.
    const std::uint64_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const auto tail = limits().log_tail_bytes;
    // The tail in one go, to the end of the file as it is now.
    off_t at = size >= tail ? static_cast<off_t>(size - tail) : 0;
    std::string bytes;
    // The extra 4096 bytes leave room for lines appended after the size was taken. With 600000
    // bytes and a tail of 524288, reading starts at 75712.
    bytes.resize(std::min<std::uint64_t>(size, tail) + 4096);
    std::size_t got = 0;
    for (;;) {
        // A full buffer does not mean the end: the log may still be growing, so the buffer doubles
        // and reading goes on until pread returns 0.
        if (got == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, at);
        // A signal interrupted the read before it got anything, so the same offset is tried again.
        // Other errors end the loop and keep the bytes already read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        at += n;
    }
    bytes.resize(got);
    // Lines are cut at line-feed bytes before decoding: a line feed never belongs to a
    // multi-byte sequence, so decoding only the kept lines gives the same text.
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < bytes.size();) {
        starts.push_back(start);
        const void* nl = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
        if (!nl) break;
        start = static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
    }
    // With size equal to tail, reading began at offset 0 and the first line is whole, hence the
    // strict comparison.
    std::size_t first = size > tail && !starts.empty() ? 1 : 0;  // a line cut by the seek
    // first never exceeds starts.size(), so the unsigned subtraction cannot wrap. With 1000
    // starts, first at 1 and 300 lines wanted, first becomes 700.
    if (starts.size() - first > max_lines) first = starts.size() - max_lines;
    // Reached when the only line was the cut one, when nothing was read, or when max_lines is 0.
    if (first >= starts.size()) return {};
    return join(
        split_lines(util::decode_utf8_lossy(std::string_view(bytes).substr(starts[first]))));
}

// Returns an empty string for a line holding a marker of conversation content, and otherwise the
// line cut to 400 characters. The text must be valid UTF-8, which read_log_tail provides by
// decoding.
std::string redact_log_line(const std::string& line) {
    for (const char* marker :
         {"\"content\"", "\"messages\"", "\"prompt\"", "\"text\"", "<start_of_turn>", "<|turn>"})
        if (line.find(marker) != std::string::npos) return {};
    // 400 Unicode scalar values at most.
    std::size_t chars = 0, i = 0;
    while (i < line.size()) {
        // Checked before the next character is counted, so a line of exactly 400 comes back whole
        // and only a 401st brings the ellipsis.
        if (chars == 400) return line.substr(0, i) + "…";
        unsigned char c = static_cast<unsigned char>(line[i]);
        // The lead byte tells the length of the character: 0xC3, which starts "é", is below 0xE0
        // and so takes 2 bytes.
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    return line;
}

std::string clean_server_log(const std::string& text, const std::optional<std::string>& home) {
    std::vector<std::string> kept;
    for (const auto& line : split_lines(text)) {
        // Tested here as well because redact_log_line would answer with an empty string, leaving a
        // blank line where the dropped one stood.
        bool dropped = false;
        for (const char* marker : {"\"content\"", "\"messages\"", "\"prompt\"", "\"text\"",
                                   "<start_of_turn>", "<|turn>"})
            if (line.find(marker) != std::string::npos) dropped = true;
        if (!dropped) kept.push_back(redact_log_line(line));
    }
    return replace_home(join(kept), home);
}

Json machine_facts(const ReportSources& s) {
    Json p = Json::object();
    p["architecture"] = "x86_64";
    __builtin_cpu_init();
    p["avx2"] = static_cast<bool>(__builtin_cpu_supports("avx2"));
    std::string cpuinfo = read_fact_text(root_path("proc/cpuinfo"));
    // One entry per pair of package and core. Two hardware threads of a core give the same pair
    // and count once, while core 0 of two packages counts twice.
    std::set<std::pair<std::string, std::string>> cores;
    std::string brand, physical;
    std::size_t processors = 0;
    for (const auto& line : split_lines(cpuinfo)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key(util::trim(std::string_view(line).substr(0, colon)));
        std::string val(util::trim(std::string_view(line).substr(colon + 1)));
        if (key == "processor") ++processors;
        if (key == "model name" && brand.empty()) brand = val;
        // Linux prints the physical id before the core id within a processor's block, so the value
        // remembered here belongs to the next core id.
        if (key == "physical id") physical = val;
        if (key == "core id") cores.emplace(physical, val);
    }
    // Without any core id line, as in some virtual machines, the number of logical processors
    // stands in.
    p["coeurs"] = cores.empty() ? processors : cores.size();
    p["micros"] = s.microphones ? s.microphones() : std::vector<std::string>{};
    std::string raw_release;
    if (s.kernel_release) {
        raw_release = s.kernel_release();
    } else if (struct utsname u{}; ::uname(&u) == 0) {
        // strnlen keeps the read inside the fixed array even without a terminator.
        raw_release.assign(u.release, ::strnlen(u.release, sizeof u.release));
    }
    // Each byte is one character (U+0000 to U+00FF), so any release makes valid text.
    std::string release;
    for (char c : raw_release)
        if (c) util::append_utf8(release, static_cast<unsigned char>(c));
    p["noyau"] = release;
    p["processeur"] = brand;
    std::string meminfo = read_fact_text(root_path("proc/meminfo"));
    // Reads one number from meminfo. Given "MemTotal:   16280000 kB", stod skips the spaces and
    // stops at the unit.
    auto kib = [&](const char* key) -> std::optional<double> {
        for (const auto& line : split_lines(meminfo))
            if (line.starts_with(std::string(key) + ":")) {
                try {
                    return std::stod(line.substr(std::string(key).size() + 1));
                } catch (...) {
                    // stod throws when there is no number or it is out of range; the entry then
                    // counts as absent.
                    return std::nullopt;
                }
            }
        return std::nullopt;
    };
    // meminfo counts in units of 1024 bytes, so this many make one GiB: 16280000 / 1048576 is
    // about 15.53, reported as 15.5.
    constexpr double per_gib = 1024.0 * 1024.0;
    p["ram_go"] = round_gib(kib("MemTotal").value_or(0) / per_gib);
    double avail = 0;
    // Kernels without MemAvailable get an estimate from free and reclaimable memory. Shmem is
    // subtracted because Cached includes it although it cannot simply be dropped, and the result
    // is held at 0 or above.
    if (auto a = kib("MemAvailable"))
        avail = *a;
    else
        avail = std::max(0.0, kib("MemFree").value_or(0) + kib("Buffers").value_or(0) +
                                  kib("Cached").value_or(0) + kib("SReclaimable").value_or(0) -
                                  kib("Shmem").value_or(0));
    p["ram_libre_go"] = round_gib(avail / per_gib);
    auto osr = key_values(read_fact_text(root_path("etc/os-release")));
    auto lsb = key_values(read_fact_text(root_path("etc/lsb-release")));
    // The lsb file is consulted only when the key is missing from os-release; a NAME that is
    // present but empty is taken as it is.
    std::string name = osr.count("NAME")         ? osr["NAME"]
                       : lsb.count("DISTRIB_ID") ? lsb["DISTRIB_ID"]
                                                 : "";
    std::string ver = osr.count("VERSION_ID")        ? osr["VERSION_ID"]
                      : lsb.count("DISTRIB_RELEASE") ? lsb["DISTRIB_RELEASE"]
                                                     : "";
    // Name and version give "Linux (Name 12)", a version alone "Linux (unknown 12)", a name alone
    // "Linux (Name)".
    if (!ver.empty())
        p["systeme"] = "Linux (" + (name.empty() ? "unknown" : name) + " " + ver + ")";
    else if (!name.empty())
        p["systeme"] = "Linux (" + name + ")";
    else
        p["systeme"] = "Linux";
    return p;
}

Json build_diagnostic_report(const ReportSources& sources, const std::string& install,
                             const std::string& area, const std::string& detail_part,
                             const std::optional<std::string>& detail,
                             const std::optional<std::string>& home, const std::string& journal,
                             const std::string& llama, const std::string& llama_previous) {
    // This JSON type keeps insertion order, so the order of the assignments is the order of the
    // keys in the file.
    Json r = Json::object();
    r["code"] = detail_part;
    // The home folder is replaced here for the detail, whereas the logs arrive with it already
    // replaced.
    r["detail"] = detail ? Json(replace_home(*detail, home)) : Json(nullptr);
    r["etape"] = area;
    r["install"] = install;
    r["journal"] = journal;
    r["llama"] = llama;
    r["llama_precedent"] = llama_previous;
    // Collected afresh at each call, so the microphones callback may run several times for one
    // report while collect_diagnostics trims it.
    r["poste"] = machine_facts(sources);
    r["version"] = sources.version;
    return r;
}

std::optional<fs::path> collect_diagnostics(const ReportSources& s, const std::string& code,
                                            const std::optional<std::string>& detail) {
    // Checked again here because trigger_diagnostics does not look at the setting.
    if (!telemetry::telemetry_enabled()) return std::nullopt;
    auto colon = code.find(':');
    std::string area = code.substr(0, colon);
    // "dictee:vide" splits into area "dictee" and part "vide". A code without a colon is all area,
    // with an empty part.
    std::string part = colon == std::string::npos ? std::string() : code.substr(colon + 1);
    auto log_dir = log::ensure_log_dir();
    std::optional<fs::path> folder;
    if (log_dir) folder = *log_dir;
    auto home = home_dir();
    std::vector<std::string> secrets =
        known_secrets(s.extra_secrets ? s.extra_secrets() : std::vector<std::string>{});
    // Secrets go before anything is built from the texts.
    std::string journal =
        mask_secrets(replace_home(read_log_tail(folder, "lumova.log", 300), home), secrets);
    std::string llama = mask_secrets(
        clean_server_log(read_log_tail(folder, "llama-server.log", 300), home), secrets);
    std::string previous = mask_secrets(
        clean_server_log(read_log_tail(folder, "llama-server.log.1", 150), home), secrets);
    std::optional<std::string> masked_detail;
    if (detail) masked_detail = mask_secrets(*detail, secrets);
    std::string install = telemetry::valid_install_id().value_or("");
    // Captures by reference, so each call sees the log texts as the loop below has shortened them.
    auto build = [&] {
        // A name given by the sound server or a detail may still hold stray bytes.
        return build_diagnostic_report(s, install, area, part, masked_detail, home, journal, llama,
                                       previous)
            .dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string text = build();
    const auto max = limits().report_bytes;
    // Measured on the serialised text, where escapes count too: a line feed takes two bytes there.
    while (text.size() > max) {
        // The rotated server log gives way first, then the current one, and the application's own
        // journal last.
        std::string* target = !previous.empty()  ? &previous
                              : !llama.empty()   ? &llama
                              : !journal.empty() ? &journal
                                                 : nullptr;
        // Nothing is left to shorten. The report is kept even though it exceeds the limit.
        if (!target) break;
        *target = newer_half(*target);
        text = build();
    }
    fs::path dir = util::data_dir() / "diagnostics";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    std::string name = code;
    for (char& c : name)
        if (c == ':') c = '-';
    // The seconds come first so that sorting by name puts older reports ahead, which
    // send_diagnostics relies on. At second 1900000000, "dictee:vide" gives
    // 1900000000-dictee-vide.json.
    fs::path file = dir / (std::to_string(now_s(s)) + "-" + name + ".json");
    if (util::write_file_atomic(file, text, true)) return std::nullopt;
    return file;
}

// A code earns a report when it comes back within 24 hours, or at once for the two codes named
// below, and at most once per local day.
void trigger_diagnostics(const ReportSources& sources, const std::string& code,
                         const std::optional<std::string>& detail) {
    fs::path dir = util::data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return;
    bool due = false;
    {
        std::lock_guard lock(state_mutex);
        DiagnosticsState st = load_diagnostics_state(dir);
        std::int64_t now = now_s(sources);
        std::string day = today(sources);
        auto& times = st.seen[code];
        // Keeps occurrences younger than 86400 seconds. One at 1000 still counts at 87399 and is
        // dropped at 87400.
        std::erase_if(times, [&](std::int64_t t) { return !(t + 86400 > now); });
        // Counted before the present occurrence is added, so n is 0 the first time and an ordinary
        // code has to wait for a second one.
        std::size_t n = times.size();
        times.push_back(now);
        if (n > 0 || code == "dictee:vide" || code == "app:plantage") {
            auto it = st.sent.find(code);
            if (it == st.sent.end() || it->second != day) {
                // The day is marked before the report exists, so a report that then fails is not
                // attempted again that day for this code.
                st.sent[code] = day;
                due = true;
            }
        }
        // Saved even when nothing is due; otherwise the next occurrence would not find this one.
        save_diagnostics_state(dir, st);
    }
    if (!due) return;
    log::log_line("diagnostic : " + code + ", journaux préparés pour le relais");
    // Captures copies because the detached thread outlives the call. The functions inside sources
    // run there too, so whatever they refer to must stay alive.
    std::thread([sources, code, detail] {
        util::ensure_signal_stack();
        // A failure here ends this report, never the program.
        try {
            if (collect_diagnostics(sources, code, detail)) send_diagnostics();
        } catch (const std::exception& e) {
            log::log_line(std::string("diagnostic : rapport abandonné (") + e.what() + ")");
        } catch (...) {
            log::log_line("diagnostic : rapport abandonné");
        }
    }).detach();
}

// Counts empty dictations in a row, in the state file, so a run continues across restarts. One
// dictation with text sets the count back to 0.
void report_empty_dictation(const ReportSources& sources, bool empty) {
    if (!telemetry::telemetry_enabled()) return;
    fs::path dir = util::data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return;
    std::uint32_t run = 0;
    {
        std::lock_guard lock(state_mutex);
        DiagnosticsState st = load_diagnostics_state(dir);
        st.empty_run = empty ? st.empty_run + 1 : 0;
        run = st.empty_run;
        save_diagnostics_state(dir, st);
    }
    // Equality fires once per run: the fourth and fifth empty dictations trigger nothing. The call
    // stands outside the block above because trigger_diagnostics locks state_mutex itself, and
    // locking it twice on one thread would deadlock.
    if (run == 3) trigger_diagnostics(sources, "dictee:vide", std::nullopt);
}

void send_diagnostics() {
    // Another pass is running, so this one gives up at once; a report that pass did not list waits
    // for the next.
    if (permit.exchange(true)) return;
    // Clears the flag on each return below and when an exception passes through.
    struct Release {
        ~Release() { permit = false; }
    } release;
    fs::path dir = util::data_dir() / "diagnostics";
    std::vector<fs::path> reports;
    std::error_code ec;
    std::vector<fs::path> written;
    // A folder that cannot be opened sets ec and yields an empty walk.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        // A report's temporary is no report; those a kill left go at the first look.
        if (auto target = util::write_temporary_target(e.path().filename().string()))
            written.push_back(dir / *target);
        else
            reports.push_back(e.path());
    }
    // Done after the walk, so the folder is not changed while it is being listed.
    for (const auto& report : written) (void)util::tidy_write_leftovers(report);
    std::sort(reports.begin(), reports.end());
    auto l = limits();
    // With 7 reports and 5 to keep, the two oldest are deleted unsent.
    while (reports.size() > l.reports_kept) {
        fs::remove(reports.front(), ec);
        reports.erase(reports.begin());
    }
    auto now = fs::file_time_type::clock::now();
    std::erase_if(reports, [&](const fs::path& p) {
        std::error_code e;
        auto t = fs::last_write_time(p, e);
        // A report whose time is unreadable or lies in the future is kept, since its age cannot be
        // told.
        if (e || t > now) return false;
        if (std::chrono::duration_cast<std::chrono::seconds>(now - t).count() >
            l.report_max_age_seconds) {
            fs::remove(p, e);
            return true;
        }
        return false;
    });
    if (reports.empty()) return;
    settings::Settings s = settings::load_settings();
    std::string base(util::trim(s.remote_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    // No relay is set: the reports stay queued, though the count and age limits above have already
    // been applied.
    if (base.empty()) return;
    std::optional<std::string> token;
    // A token the keyring has not given yet: the report goes without authorisation.
    if (s.account && !s.account->token_unknown && !s.account->token.empty())
        token = s.account->token;
    for (const auto& p : reports) {
        // Only regular files within the stores' bound: a FIFO here would hold the sender.
        auto body = shell::read_data_file(p);
        // Skips an unreadable report without deleting it; the others still go out.
        if (!body) continue;
        util::HttpRequest req;
        req.method = "POST";
        req.url = base + "/diagnostics";
        req.body = std::move(*body);
        req.headers.emplace_back("Content-Type", "application/json");
        if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
        req.connect_timeout = l.request_timeout;
        req.total_timeout = l.request_timeout;
        // A redirect is not followed, so report and token go only to the configured address. Its
        // 3xx status ends in the last branch below, where the report is deleted.
        req.follow_redirects = false;
        // The relay's answer counts by its status alone: its body is never read.
        req.max_body_bytes = 0;
        req.stop_at_body_bound = true;
        auto res = util::http_request(req);
        // No answer at all: the pass stops here, and this report and those after it wait for a
        // later one.
        if (!res) return;
        long st = res->status;
        if (st >= 200 && st <= 299) {
            log::log_line("diagnostic : envoyé au relais");
            fs::remove(p, ec);
        } else if (st == 404 || st == 429 || (st >= 500 && st <= 599)) {
            // These statuses may pass with time, so the report stays and the rest are not tried
            // now.
            return;
        } else {
            log::log_line("diagnostic : refusé par le relais (" + std::to_string(st) + ")");
            // Another status, such as 400, counts as a final refusal; keeping the report would
            // send it again at each pass.
            fs::remove(p, ec);
        }
    }
}

void spawn_diagnostics_loop() {
    static std::atomic<bool> started{false};
    // One loop per process: later calls find the flag set and return.
    if (started.exchange(true)) return;
    std::thread([] {
        util::ensure_signal_stack();
        std::this_thread::sleep_for(limits().first_wait);
        for (;;) {
            try {
                send_diagnostics();
            } catch (const std::exception& e) {
                log::log_line(std::string("diagnostic : envoi abandonné (") + e.what() + ")");
            }
            // The limits are read again at each round, so a changed interval applies from the next
            // wait on.
            std::this_thread::sleep_for(limits().pass_interval);
        }
    }).detach();
}

}  // namespace lumova::diagnostics
