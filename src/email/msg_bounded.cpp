#include "email/msg_bounded.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>

#include "email/email.hpp"
#include "util/child_role.hpp"

namespace lumova::email {
namespace {

constexpr std::string_view role = "lire-msg";
// The child's code when the processor-time bound ended its work.
constexpr int bound_reached = 3;
constexpr rlim_t stack_bytes = 1 << 20;

std::mutex bound_mutex;
MsgWorkBound bound_slot;

void on_cpu_limit(int) { _exit(bound_reached); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_all(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::uint64_t> number(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The child: processor seconds, address-space growth in bytes; the file's bytes on its standard
// input. Answers 'T' and the text, 'N' (no message), 'L' (over a limit) or 'M' (out of memory).
int reader_main(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    const auto cpu_seconds = number(args[0]), memory = number(args[1]);
    if (!cpu_seconds || !memory) return 2;
    ::signal(SIGXCPU, on_cpu_limit);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rlimit cpu{};
    if (::getrlimit(RLIMIT_CPU, &cpu) != 0) return 2;
    // Past the hard limit the kernel kills the child outright.
    cpu.rlim_max = std::min<rlim_t>(cpu.rlim_max, static_cast<rlim_t>(*cpu_seconds + 1));
    cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max, static_cast<rlim_t>(*cpu_seconds));
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return 2;
    if (!util::limit_address_space_growth(*memory)) return 2;
    // The reader's walk recurses once per sibling; a message's directory is a balanced tree a few
    // levels deep, so a small stack ends a hostile chain at once instead of after seconds of it.
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0) return 2;
    stack.rlim_cur = std::min(stack.rlim_max, stack_bytes);
    if (::setrlimit(RLIMIT_STACK, &stack) != 0) return 2;

    std::string out;
    try {
        std::string bytes;
        if (!read_all(STDIN_FILENO, bytes)) return 2;
        auto text = read_msg_checked(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (text) {
            out.reserve(text->size() + 1);
            out.push_back('T');
            out += *text;
        } else {
            out = text.error() == MsgRefusal::OverBound ? "L" : "N";
        }
    } catch (const std::bad_alloc&) {
        out = "M";
    }
    return write_all(STDOUT_FILENO, out) ? 0 : 2;
}

[[maybe_unused]] const bool registered = util::register_child_role(role, reader_main);

}  // namespace

void set_msg_work_bound(const MsgWorkBound& bound) {
    std::lock_guard lock(bound_mutex);
    bound_slot = bound;
}

MsgWorkBound msg_work_bound() {
    std::lock_guard lock(bound_mutex);
    return bound_slot;
}

std::expected<std::string, MsgFailure> read_msg_bounded(std::string_view bytes) {
    const MsgWorkBound bound = msg_work_bound();
    util::Command cmd = util::child_role_command(
        role, {std::to_string(bound.cpu.count()), std::to_string(bound.memory)});
    cmd.kill_with_parent = true;
    auto run = util::run_process(std::move(cmd), bytes, bound.wall);
    if (!run) return std::unexpected(MsgFailure::Unreadable);
    if (run->timed_out || run->status == bound_reached || run->status == 128 + SIGXCPU ||
        run->status == 128 + SIGKILL)
        return std::unexpected(MsgFailure::TooMuchWork);
    if (run->status != 0 || run->out.empty()) return std::unexpected(MsgFailure::Unreadable);
    std::string& out = run->out;
    switch (out.front()) {
        case 'T':
            out.erase(0, 1);
            return std::move(out);
        case 'N':
            return std::unexpected(MsgFailure::NoMessage);
        case 'L':
            return std::unexpected(MsgFailure::TooLong);
        case 'M':
            return std::unexpected(MsgFailure::TooMuchMemory);
    }
    return std::unexpected(MsgFailure::Unreadable);
}

}  // namespace lumova::email
