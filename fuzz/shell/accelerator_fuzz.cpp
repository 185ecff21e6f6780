// The settings' accelerator parser on any bytes: never crashes, and a parsed key is a key name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/accelerator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lumova::shell::parse_accelerator(text);
    if (parsed && !lumova::shell::is_key_name(parsed->key)) std::abort();
    return 0;
}
