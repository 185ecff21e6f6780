#include "parts/tokens.hpp"

#include <cstring>
#include <limits>

namespace lumova::parts {

std::uint64_t count_characters(std::string_view text) {
    // Every byte but a continuation byte (10xxxxxx) starts a character; eight bytes at a time,
    // where shifting by one puts each byte's bit 6 under its own bit 7. The marks are added up
    // by a multiply: the build targets processors without a population count instruction.
    constexpr std::uint64_t high = 0x8080808080808080ull;
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t n = 0;
    std::size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + pos, 8);
        const std::uint64_t continuation = (v & ~(v << 1) & high) >> 7;
        n += 8 - ((continuation * ones) >> 56);
    }
    for (; pos < text.size(); ++pos)
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) ++n;
    return n;
}

std::uint32_t tokens_of_characters(std::uint64_t characters) {
    // ceil(c / 3.6) = ceil(5c / 18) in integers, so 3600 characters give exactly 1000.
    const unsigned __int128 t = (static_cast<unsigned __int128>(characters) * 5 + 17) / 18;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return t > max ? max : static_cast<std::uint32_t>(t);
}

std::uint32_t tokens(std::string_view text) { return tokens_of_characters(count_characters(text)); }

}  // namespace lumova::parts
