// trigger_to_accelerator on any description: a result always ends in a key and never in "+".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "os/portal/triggers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto out = lumova::os::portal::trigger_to_accelerator(text);
    if (out && (out->empty() || out->back() == '+')) std::abort();
    return 0;
}
