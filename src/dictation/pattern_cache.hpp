#pragma once
// The vocabulary patterns are rebuilt from the vocabulary on every call; since the vocabulary
// rarely changes, the compiled form of the latest few pattern texts is kept. The key is the whole
// pattern text, so a cached pattern is exactly the one a fresh compilation would give.
#include <memory>
#include <string>

#include "util/regex.hpp"

namespace lumova::dictation {

// The compiled pattern, or null when it does not compile. Interpreted on its first use,
// JIT-compiled from its second.
std::shared_ptr<const util::Regex> vocabulary_pattern(const std::string& pattern);

}  // namespace lumova::dictation
