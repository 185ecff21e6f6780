#pragma once
// Bytes of a mail in a declared character set to UTF-8 text.
#include <string>
#include <string_view>

namespace lumova::email {

// - No label: UTF-8 when the bytes are valid UTF-8, otherwise one character per byte (ISO-8859-1).
// - A UTF-8 label: UTF-8 with U+FFFD for each invalid sequence.
// - An ISO-8859 part, windows-1252 or a "latin" label: that charset's own table, so that "€",
//   curly quotes and Polish letters survive; one character per byte when the table is unknown.
// - Any other label: valid UTF-8 holding non-ASCII bytes is taken as UTF-8 (mislabelled mails
//   are common); otherwise the charset's table when it is known, else UTF-8 with U+FFFD.
std::string decode_charset(std::string_view bytes, std::string_view label);

}  // namespace lumova::email
