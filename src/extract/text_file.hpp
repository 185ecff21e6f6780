#pragma once
// The characters of a plain text file. Spreadsheets and Windows editors save "Unicode text" as
// UTF-16 with a byte-order mark; read as UTF-8 it would reach the model with a NUL between letters.
#include <string>
#include <string_view>

namespace lumova::extract {

// UTF-16 (little or big endian) when the bytes begin with its mark, UTF-8 otherwise (its own mark
// dropped), U+FFFD for each invalid sequence. NUL characters are dropped: a text holds none, and
// a file made of them is empty.
std::string decode_text_file(std::string_view bytes);

}  // namespace lumova::extract
