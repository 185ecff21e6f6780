#include "parts/tokens.hpp"

#include <limits>

namespace lumova::parts {

std::uint64_t count_characters(std::string_view text) {
    std::uint64_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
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
