/*
 * Maps one private region per thread, closes its lowest page and registers the rest as the
 * alternate signal stack; a thread-local owner unregisters and unmaps it when the thread ends.
 */
#include "util/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace lumova::util {
namespace {

// Room for the crash hook's trace and its writes, with a guard page below.
constexpr std::size_t stack_bytes = 128 * 1024;
constexpr std::size_t guard_bytes = 4096;

struct ThreadStack {
    void* mapping = nullptr;
    ~ThreadStack() {
        if (!mapping) return;
        // Unregister before unmapping, or a signal during thread exit could land on freed memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        (void)::sigaltstack(&off, nullptr);
        ::munmap(mapping, stack_bytes + guard_bytes);
    }
};

thread_local ThreadStack thread_stack;
thread_local bool checked = false;

}  // namespace

void ensure_signal_stack() {
    if (checked) return;
    checked = true;
    stack_t now{};
    if (::sigaltstack(nullptr, &now) == 0 && !(now.ss_flags & SS_DISABLE)) return;
    void* mapping = ::mmap(nullptr, stack_bytes + guard_bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    (void)::mprotect(mapping, guard_bytes, PROT_NONE);
    stack_t ss{};
    // The stack grows down, so an overflow hits the closed page instead of a neighbouring mapping.
    ss.ss_sp = static_cast<char*>(mapping) + guard_bytes;
    ss.ss_size = stack_bytes;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(mapping, stack_bytes + guard_bytes);
        return;
    }
    thread_stack.mapping = mapping;
}

}  // namespace lumova::util
