#pragma once
// A copied or dropped `text/uri-list` as local file paths. Depends on util alone (fuzzed).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::documents {

inline constexpr std::size_t max_listed_files = 50;

// The paths of the list in line order, or nothing when it is not a usable list of local regular
// files (empty, over 50 lines, a relative or remote one, one naming no regular file).
std::optional<std::vector<std::string>> parse_file_uri_list(std::string_view text);

// The same without looking at the disk: the decoded paths, each absolute and non-empty.
std::optional<std::vector<std::string>> decode_file_uri_list(std::string_view text);

}  // namespace lumova::documents
