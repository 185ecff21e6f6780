#pragma once
// A thread's own stack for fault handlers. A thread that overflows its stack cannot run the
// crash hook on that stack, so every thread of this program that runs outside input (pools,
// readers, sessions) sets one up before its work.
namespace lumova::util {

// Gives the calling thread an alternate signal stack, unless it has one already; freed when the
// thread ends. Cheap after the first call on a thread.
void ensure_signal_stack();

}  // namespace lumova::util
