// Any bytes as an Outlook item file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "email/email.hpp"
#include "util/text.hpp"

// libgsf itself loses a few directory entries of some damaged files; that is no fault of ours.
// Full stacks are needed for the suppression to see the library's frames under GLib's allocator.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgsf-1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = lumova::email::read_msg_bytes({data, size});
    if (text && !lumova::util::is_valid_utf8(*text)) std::abort();
    return 0;
}
