#pragma once
// Lines of a definition or of a user's text as the skills read them.
#include <string_view>
#include <vector>

namespace lumova::skills {

// Split at line feeds, a carriage return right before a line feed dropped; the piece after the
// last line feed is kept, even when empty.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
}

}  // namespace lumova::skills
