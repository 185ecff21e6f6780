/*
 * Reads the machine's memory and usable thread count from Linux's text files, and gives the time
 * in milliseconds. Functions that fetch a text are kept apart from those that parse it, so the
 * parsers work on any string. File reads go through read_machine_text, which
 * set_machine_text_source can redirect. thread_count gathers every input first and
 * thread_count_from then picks the first usable one.
 */
#include "llm/server/machine.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "util/clock.hpp"
#include "util/text.hpp"

namespace lumova::llm {

namespace {
std::mutex source_mutex;
MachineTextSource source;

// Reads to the end of the stream without asking for a size, since files under /proc report a size
// of 0.
std::optional<std::string> read_real(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the leading digits and ignores what follows: "12 x" gives 12. Empty text, a minus sign and
// a value too large for 64 bits give none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    s = util::trim(s);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data()) return std::nullopt;
    return v;
}

// The cgroup v2 path of this process ("0::/user.slice/…"), for its cpu.max.
std::optional<std::string> own_cpu_max() {
    auto cg = read_machine_text("/proc/self/cgroup");
    if (cg) {
        std::istringstream lines(*cg);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.starts_with("0::")) continue;
            std::string rel = line.substr(3);
            // The path after "0::" starts with a slash: "0::/user.slice" leads to
            // /sys/fs/cgroup/user.slice/cpu.max. If that cannot be read, the file at the root is
            // tried.
            if (auto t = read_machine_text("/sys/fs/cgroup" + rel + "/cpu.max")) return t;
        }
    }
    return read_machine_text("/sys/fs/cgroup/cpu.max");
}
}  // namespace

void set_machine_text_source(MachineTextSource s) {
    std::lock_guard lock(source_mutex);
    source = std::move(s);
}

std::optional<std::string> read_machine_text(const std::string& path) {
    MachineTextSource s;
    {
        // The source is copied under the lock and called outside it, so a slow source blocks
        // nobody and may itself call back into these functions.
        std::lock_guard lock(source_mutex);
        s = source;
    }
    if (s) return s(path);
    return read_real(path);
}

// "MemTotal: 16384000 kB" gives 16384000 * 1024 = 16777216000 bytes, which total_ram_gb turns into
// 15.625. Without the unit the number is taken as bytes.
std::optional<std::uint64_t> mem_total_bytes(std::string_view meminfo) {
    std::istringstream lines{std::string(meminfo)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::string_view rest = std::string_view(line).substr(9);
        rest = util::trim(rest);
        std::uint64_t factor = 1;
        if (rest.ends_with("kB")) {
            rest.remove_suffix(2);
            factor = 1024;
        }
        auto v = parse_u64(rest);
        if (!v) return std::nullopt;
        return *v * factor;
    }
    return std::nullopt;
}

// 0.0 stands for unknown: the text could not be read or had no usable MemTotal line.
double total_ram_gb() {
    auto text = read_machine_text("/proc/meminfo");
    if (!text) return 0.0;
    auto bytes = mem_total_bytes(*text);
    if (!bytes) return 0.0;
    return static_cast<double>(*bytes) / 1024.0 / 1024.0 / 1024.0;
}

// Each logical processor has its own block that repeats the core count of its package, so a
// package is counted once, by its first complete block. Two packages of 8 cores with 16 blocks
// each give 16. Without both fields in a block the result is 0.
unsigned physical_cores_from_cpuinfo(std::string_view cpuinfo) {
    std::map<std::string, unsigned> cores_by_id;
    std::optional<std::string> id;
    std::optional<unsigned> cores;
    auto flush = [&] {
        if (id && cores && !cores_by_id.contains(*id)) cores_by_id.emplace(*id, cores.value_or(0));
        id.reset();
        cores.reset();
    };
    std::istringstream lines{std::string(cpuinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        if (util::trim(line).empty()) {
            flush();
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = util::trim(std::string_view(line).substr(0, colon));
        auto value = util::trim(std::string_view(line).substr(colon + 1));
        if (key == "physical id") id = std::string(value);
        if (key == "cpu cores") {
            if (auto v = parse_u64(value)) cores = static_cast<unsigned>(*v);
        }
    }
    // The last block may end without a blank line; after one, this call finds nothing to add.
    flush();
    unsigned sum = 0;
    for (const auto& [_, c] : cores_by_id) sum += c;
    return sum;
}

std::optional<unsigned> cpu_quota_from_cpu_max(std::string_view cpu_max) {
    cpu_max = util::trim(cpu_max);
    auto space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto quota = parse_u64(cpu_max.substr(0, space));
    auto period = parse_u64(cpu_max.substr(space + 1));
    if (!quota || !period || *period == 0 || *quota == 0) return std::nullopt;
    // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2. A quota of "max" is not a
    // number and has already returned none.
    return static_cast<unsigned>((*quota + *period - 1) / *period);
}

// Physical cores come first, then the quota, the affinity and the online count. The quota
// therefore matters only when cpuinfo gives no core count. The result is at least 1.
unsigned thread_count_from(const ThreadCountInputs& in) {
    if (in.cpuinfo) {
        unsigned cores = physical_cores_from_cpuinfo(*in.cpuinfo);
        if (cores > 0) return cores;
    }
    if (in.cpu_max) {
        if (auto q = cpu_quota_from_cpu_max(*in.cpu_max)) return std::max(1u, *q);
    }
    if (in.affinity > 0) return in.affinity;
    return std::max(1u, in.online);
}

unsigned thread_count() {
    ThreadCountInputs in;
    in.cpuinfo = read_machine_text("/proc/cpuinfo");
    in.cpu_max = own_cpu_max();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        in.affinity = static_cast<unsigned>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which would become a huge unsigned count.
    in.online = online > 0 ? static_cast<unsigned>(online) : 1;
    return thread_count_from(in);
}

std::uint64_t now_ms() {
    auto v = util::now_ms();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned time.
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace lumova::llm
