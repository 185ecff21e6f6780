#pragma once
// Outlook items made at test time (and as fuzz seeds at build time): compound files written with
// libgsf, laid out as the reader expects.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumova::email::testing {

// UTF-16LE bytes, with the two-byte terminator by default.
std::string utf16le(std::u16string_view text, bool terminator = true);

// A compound file laid out as an Outlook item: streams by path ("a/b" puts b in storage a).
// False when the file cannot be created.
bool write_compound_file(const std::string& path,
                         const std::map<std::string, std::string>& streams);

// The fixed-size property stream of a message: a 32-byte header, then 16-byte entries.
std::string properties_with_submit_time(std::int64_t unix_seconds);

}  // namespace lumova::email::testing
