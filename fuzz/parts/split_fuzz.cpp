// Cutting into parts: no part is empty, and the non-white-space characters come back in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parts/split.hpp"
#include "util/text.hpp"

namespace {
// Decodes to code points so that the comparison does not depend on where white space was cut or
// trimmed.
std::u32string visible(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_char moves pos forward, which is what ends the loop.
        const char32_t c = lumova::util::decode_char(text, pos);
        if (!lumova::util::is_white_space(c)) out.push_back(c);
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks a budget from 1 to 64: 63 gives 64, and 64 wraps to 1.
    const std::uint32_t budget = 1 + data[0] % 64;
    const std::string text = lumova::util::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    std::u32string back;
    for (const auto& part : lumova::parts::split_into_parts(text, budget)) {
        if (part.empty()) std::abort();
        back += visible(part);
    }
    // Parts are joined before comparing, so lost, repeated or reordered characters all show.
    if (back != visible(text)) std::abort();
    return 0;
}
