/*
 * Picks the whole numbers out of a probe's text and builds a rectangle when there are exactly
 * four, skipping other words.
 */
#include <charconv>
#include <vector>

#include "os/screen_probe.hpp"
#include "util/text.hpp"

namespace lumova::os {

std::optional<ScreenRect> parse_probe_output(std::string_view text) {
    std::vector<std::int32_t> values;
    for (auto token : util::split_whitespace(text)) {
        auto digits = token;
        bool negative = false;
        if (digits.starts_with('+') || digits.starts_with('-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // Requiring a digit here refuses a second sign, as in "--5", which from_chars would
        // otherwise accept.
        if (digits.empty() || digits[0] < '0' || digits[0] > '9') continue;
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        // A token must be a number to its end: "12px" is skipped, not read as 12.
        if (ec != std::errc() || end != digits.data() + digits.size()) continue;
        if (negative) v = -v;
        if (v < INT32_MIN || v > INT32_MAX) continue;
        values.push_back(static_cast<std::int32_t>(v));
    }
    if (values.size() != 4) return std::nullopt;
    return ScreenRect{values[0], values[1], values[2], values[3]};
}

}  // namespace lumova::os
