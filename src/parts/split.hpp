#pragma once
// Long documents read part by part: how many tokens one part may hold and the cutting of a text
// into parts. Depends on util alone (fuzzed).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::parts {

// The budget of one part: the cloud's figures, or the local server's context less 2500 by the
// machine's memory (halved, at most 4000, for a skill that rewrites the whole text).
std::uint32_t part_budget(bool cloud, bool whole_text, double ram_gb);

// Paragraphs, then sentences, then hard cuts of 3 x budget characters, gathered into parts of
// at most `budget` tokens where the pieces allow; no part is blank.
std::vector<std::string> split_into_parts(std::string_view text, std::uint32_t budget);

}  // namespace lumova::parts
