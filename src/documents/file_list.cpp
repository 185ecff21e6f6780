/*
 * Turns a text/uri-list into local paths in two steps: the text is split, filtered and decoded
 * without touching the disk, then parse_file_uri_list checks each path there. Both are all or
 * nothing: one unusable line rejects the whole list, so a caller never receives part of it.
 */
#include "documents/file_list.hpp"

#include <sys/stat.h>

#include "util/text.hpp"

namespace lumova::documents {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign, so "a%2" stays as it is, while
        // "%20" gives 2 * 16 + 0 = 32, a space.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // UTF-8 is checked only after all escapes are joined, since one character may span several:
    // "%C3%A9" is "é" only as a pair.
    return util::decode_utf8_lossy(out);
}

// stat follows symbolic links, so a link to a regular file passes; a directory or a missing path
// doesn't.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> decode_file_uri_list(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = util::trim(text.substr(pos, end - pos));
        if (!line.empty() && line.front() != '#') {
            // Tested before the push, so 50 paths pass and a 51st rejects the list; blank and "#"
            // lines don't count.
            if (lines.size() == max_listed_files) return std::nullopt;
            lines.push_back(line);
        }
        pos = end + 1;
    }
    if (lines.empty()) return std::nullopt;
    std::vector<std::string> paths;
    paths.reserve(lines.size());
    for (auto line : lines) {
        while (!line.empty() && line.front() == '"') line.remove_prefix(1);
        while (!line.empty() && line.back() == '"') line.remove_suffix(1);
        std::string path;
        constexpr std::string_view prefix = "file://";
        if (line.starts_with(prefix))
            path = percent_decode(line.substr(prefix.size()));
        else
            path = std::string(line);
        // A NUL would make the check look at a shorter path than the one kept; a line break
        // would split the path wherever the list is written out again.
        if (path.empty() || path.front() != '/' ||
            path.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
            return std::nullopt;
        paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<std::vector<std::string>> parse_file_uri_list(std::string_view text) {
    auto paths = decode_file_uri_list(text);
    if (!paths) return std::nullopt;
    for (const auto& p : *paths)
        if (!is_regular_file(p)) return std::nullopt;
    return paths;
}

}  // namespace lumova::documents
