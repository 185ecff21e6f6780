#pragma once
// The characters of a saved web page. Pages saved by older tools are often in a legacy charset
// that they declare in a meta element; read as UTF-8 they would lose every accent.
#include <optional>
#include <string>
#include <string_view>

namespace lumova::extract {

// The label of the page's `<meta charset>` or `<meta http-equiv="Content-Type"
// content="…; charset=…">`, the first one in the page; nothing when there is none.
std::optional<std::string> declared_html_charset(std::string_view page);

// Valid UTF-8 as it is. Otherwise, when the page declares a charset that ICU knows (and that is
// not UTF-8), the bytes through that charset's table (U+FFFD for unmappable bytes); otherwise
// UTF-8 with U+FFFD for each invalid sequence.
std::string decode_html_page(std::string_view bytes);

}  // namespace lumova::extract
