#pragma once
// The one token estimate of texts sent to a model: characters (Unicode scalar values) / 3.6,
// rounded up.
#include <cstdint>
#include <string_view>

namespace lumova::parts {

// Unicode scalar values of UTF-8 text: the bytes that are not continuation bytes.
std::uint64_t count_characters(std::string_view text);
// ceil(characters / 3.6), clamped to 0..4294967295.
std::uint32_t tokens_of_characters(std::uint64_t characters);
std::uint32_t tokens(std::string_view text);

}  // namespace lumova::parts
