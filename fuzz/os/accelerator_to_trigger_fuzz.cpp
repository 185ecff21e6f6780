// accelerator_to_trigger keeps every token in place: as many "+" come out as went in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "os/portal/triggers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto out = lumova::os::portal::accelerator_to_trigger(text);
    if (std::count(text.begin(), text.end(), '+') != std::count(out.begin(), out.end(), '+')) {
        std::abort();
    }
    return 0;
}
