#include "detect_words/link_pattern.hpp"

namespace lumova::detect {

const util::Regex& link_pattern() {
    static const util::Regex pattern(
        R"(\P{White_Space}+@\P{White_Space}+|https?://\P{White_Space}+|www\.\P{White_Space}+)");
    return pattern;
}

}  // namespace lumova::detect
