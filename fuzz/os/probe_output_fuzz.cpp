// The probe child's answer reader on any text.
#include <cstdint>
#include <string_view>

#include "os/screen_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lumova::os::parse_probe_output(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
