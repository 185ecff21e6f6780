/*
 * Turns a file's raw bytes into UTF-8 text, choosing the decoder from the leading byte-order mark
 * alone.
 */
#include "extract/text_file.hpp"

#include <algorithm>

#include "util/charset.hpp"
#include "util/text.hpp"

namespace lumova::extract {

std::string decode_text_file(std::string_view bytes) {
    std::string text;
    const char* utf16 = nullptr;
    if (bytes.starts_with("\xFF\xFE"))
        utf16 = "UTF-16LE";
    else if (bytes.starts_with("\xFE\xFF"))
        utf16 = "UTF-16BE";
    if (utf16) {
        const auto table = util::CharsetTable::open(utf16);
        auto decoded = table ? table->to_utf8(bytes.substr(2)) : std::nullopt;
        // Without a converter, or when conversion fails, the whole input is decoded as UTF-8, mark
        // included.
        text = decoded ? *std::move(decoded) : util::decode_utf8_lossy(bytes);
    } else {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        text = util::decode_utf8_lossy(bytes);
    }
    // NULs go only after decoding: in UTF-16LE "A" is 41 00, so removing them earlier would break
    // the code units.
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

}  // namespace lumova::extract
