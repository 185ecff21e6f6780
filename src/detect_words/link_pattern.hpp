#pragma once
// E-mail and web addresses, which the language detection blanks out before counting words.
#include "util/regex.hpp"

namespace lumova::detect {

// Compiled once, on first use, and shared by all threads. Case-sensitive.
const util::Regex& link_pattern();

}  // namespace lumova::detect
