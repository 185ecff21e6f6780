#pragma once
// A .msg read with a bound on its work and memory. The compound-file reader walks a directory by
// recursion and inserts its entries one by one in order, so a small file can overflow a thread's
// stack or hold the reader for minutes; the reading runs in a child of this program whose
// processor time and address space the kernel bounds, and past them the file alone is lost.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumova::email {

struct MsgWorkBound {
    std::chrono::seconds cpu{10};       // processor time of the child
    std::chrono::seconds wall{60};      // time on the clock, for a child that gets little processor
    std::uint64_t memory = 1ull << 30;  // growth of its address space
};
void set_msg_work_bound(const MsgWorkBound& bound);  // tests
MsgWorkBound msg_work_bound();

enum class MsgFailure {
    NoMessage,    // not a compound file, or neither subject nor body
    TooLong,      // past the text or stream budget of one message
    TooMuchWork,  // past the processor or clock bound
    TooMuchMemory,
    Unreadable,  // the child ended without an answer (a crash of the reader)
};

// The text of the .msg whose bytes are given, as read_msg_text gives it.
std::expected<std::string, MsgFailure> read_msg_bounded(std::string_view bytes);

}  // namespace lumova::email
