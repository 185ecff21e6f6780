// Any bytes as a saved Internet message: the reader must never crash, hang or give invalid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "email/charset.hpp"
#include "email/email.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!lumova::util::is_valid_utf8(lumova::email::read_eml_text(bytes))) std::abort();
    // The first line as a charset label for the rest.
    const std::size_t lf = bytes.find('\n');
    if (lf != std::string_view::npos && lf < 64) {
        const std::string text =
            lumova::email::decode_charset(bytes.substr(lf + 1), bytes.substr(0, lf));
        if (!lumova::util::is_valid_utf8(text)) std::abort();
    }
    return 0;
}
