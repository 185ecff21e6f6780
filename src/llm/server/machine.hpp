#pragma once
// What the engine reads of the machine: total memory, physical cores, the processor quota and
// usage. The texts come from /proc and the control group through a source tests can replace.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::llm {

// Reads a text file of the system ("/proc/meminfo", "/proc/cpuinfo", "/proc/stat",
// "/sys/fs/cgroup/cpu.max", "/proc/self/cgroup"); none when it cannot be read.
using MachineTextSource = std::function<std::optional<std::string>(const std::string& path)>;
void set_machine_text_source(MachineTextSource source);  // empty: the real files
std::optional<std::string> read_machine_text(const std::string& path);

// MemTotal of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> mem_total_bytes(std::string_view meminfo);
// Total memory in GiB (bytes / 1024^3); 0 when unreadable.
double total_ram_gb();

// The sum of "cpu cores" over the distinct "physical id" values; 0 when none is given.
unsigned physical_cores_from_cpuinfo(std::string_view cpuinfo);
// Processors allowed by a cgroup v2 "cpu.max" text ("max 100000": none), rounded up.
std::optional<unsigned> cpu_quota_from_cpu_max(std::string_view cpu_max);

struct ThreadCountInputs {
    std::optional<std::string> cpuinfo;  // none: /proc/cpuinfo cannot be opened
    std::optional<std::string> cpu_max;  // the process's cgroup cpu.max, when any
    unsigned affinity = 0;               // processors of the affinity mask (0: unknown)
    unsigned online = 0;                 // online processors (0: unknown)
};
unsigned thread_count_from(const ThreadCountInputs& in);
// The thread count of the server: physical cores, else the processors this process may use.
unsigned thread_count();

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_ms();

}  // namespace lumova::llm
