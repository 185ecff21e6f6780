// The office and HTML markup scanner on arbitrary bytes: it must never crash, never produce more
// text than it was given (for valid UTF-8), and its clean-up must be stable. A page's charset
// decoding always gives UTF-8 and leaves UTF-8 as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/html_charset.hpp"
#include "extract/markup.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumova;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    bool valid = util::is_valid_utf8(input);

    for (auto tags : {std::span<const std::string_view>(extract::html_block_tags),
                      std::span<const std::string_view>(extract::docx_block_tags),
                      std::span<const std::string_view>()}) {
        std::string text = extract::markup_to_text(input, tags);
        if (!util::is_valid_utf8(text)) __builtin_trap();
        if (valid && text.size() > input.size()) __builtin_trap();
        std::string once = extract::normalise_text(text);
        if (extract::normalise_text(once) != once) __builtin_trap();
    }
    for (const extract::MarkupRules* rules : {&extract::docx_rules, &extract::odt_rules}) {
        std::string text = extract::document_markup_to_text(input, *rules);
        if (!util::is_valid_utf8(text)) __builtin_trap();
        if (valid && text.size() > input.size()) __builtin_trap();
    }
    std::string page = extract::decode_html_page(input);
    if (!util::is_valid_utf8(page)) __builtin_trap();
    if (valid && page != input) __builtin_trap();
    std::string decoded = extract::decode_xml_entities(input);
    if (valid && decoded.size() > input.size()) __builtin_trap();
    return 0;
}
