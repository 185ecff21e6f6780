#pragma once
// Unicode text helpers over UTF-8 strings (ICU underneath). Case mapping always uses the root
// locale, never the process locale, so results do not depend on the user's environment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::util {

// Full Unicode case mapping (one character may become several: "İ" → "i̇", "ß" → "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Simple per-character mappings (one code point to one code point).
char32_t lower_char(char32_t c);
char32_t upper_char(char32_t c);

// Character properties.
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
bool is_uppercase(char32_t c);     // Uppercase
bool is_lowercase(char32_t c);     // Lowercase
bool is_letter(char32_t c);        // general category L*
bool is_punctuation(char32_t c);   // general category P*
bool is_control(char32_t c);       // general category Cc

// UTF-8 walking. `decode_char` reads the scalar at `pos` and advances `pos`; an invalid
// sequence yields U+FFFD and advances past one maximal invalid subpart.
char32_t decode_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
bool is_valid_utf8(std::string_view bytes);
// Bytes → valid UTF-8, one U+FFFD for each maximal invalid subpart.
std::string decode_utf8_lossy(std::string_view bytes);
// Number of Unicode scalars.
std::size_t scalar_count(std::string_view text);
// Byte offset of the n-th scalar (text.size() when n is past the end).
std::size_t byte_offset_of_scalar(std::string_view text, std::size_t n);
// The first n scalars.
std::string_view take_scalars(std::string_view text, std::size_t n);
// Byte length of the UTF-8 sequence starting with this lead byte (1 for a stray byte).
std::size_t utf8_sequence_length(unsigned char lead);
// Largest offset ≤ pos that is a character boundary.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

// Trimming by White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);  // empty after trimming

// Splits at runs of White_Space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);
// How many maximal runs of non-White_Space characters the text holds; allocates nothing.
std::size_t count_words(std::string_view text);

// Unicode normalisation forms.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);

// Lower-cased (full mapping) with à â ä ç è é ê ë î ï ô ö ù û ü replaced by a a a c e e e e i i
// o o u u u; every other character stays. The common form for keyword matching.
std::string fold_accents(std::string_view text);

// ASCII helpers that never look at the locale.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The next position of a needle at or after a position that only grows, remembered between calls:
// a forward scan searches each stretch of text for the needle once, so scanners stay linear on
// input full of unclosed openers.
class NextOf {
public:
    NextOf(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
    std::size_t at_or_after(std::size_t from) {
        if (!known_ || (found_ != std::string_view::npos && found_ < from)) {
            found_ = text_.find(needle_, from);
            known_ = true;
        }
        return found_;
    }

private:
    std::string_view text_, needle_;
    std::size_t found_ = std::string_view::npos;
    bool known_ = false;
};

}  // namespace lumova::util
