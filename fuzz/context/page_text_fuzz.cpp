// Page text on arbitrary bytes: valid UTF-8 out, never longer than a valid input, and equal to
// the replacement patterns themselves on inputs short enough for them to stay fast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "context/page_text.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumova;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string text = context::html_to_text(input);
    if (!util::is_valid_utf8(text)) __builtin_trap();
    if (util::is_valid_utf8(input) && text.size() > input.size()) __builtin_trap();
    if (size <= 256 && text != context::html_to_text_by_patterns(input)) __builtin_trap();
    std::string page = context::page_text("https://acme.fr", input);
    if (util::scalar_count(page) > context::page_text_limit) __builtin_trap();
    (void)context::origin_and_host(input);
    return 0;
}
