/*
 * Converts, classifies, trims, splits and counts UTF-8 text without keeping state between calls.
 * Walks over characters go through decode_char, which moves a byte offset by at least one byte and
 * turns malformed input into U+FFFD, so a loop over it ends on any bytes; append_utf8 is its
 * counterpart for writing. Whole-string case mapping and normalisation go through ICU's UTF-16
 * strings. count_words reads eight bytes at a time and falls back to single characters when a
 * block might hold white space beyond ASCII.
 */
#include "util/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace lumova::util {

namespace {

icu::UnicodeString to_icu(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool ascii_only(std::string_view text) {
    // The loop variable is unsigned because plain char may be signed, and a byte such as 0xC3
    // would then be negative and pass as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The getter picks the normalisation form. If ICU cannot supply it or fails midway, the caller
// gets its text back unchanged.
std::string normalise(std::string_view text, const icu::Normalizer2* (*get)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = n->normalize(to_icu(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return from_icu(out);
}

}  // namespace

std::string to_lower(std::string_view text) {
    // ASCII maps to ASCII under the root locale, so this shortcut gives ICU's result without the
    // trip through UTF-16.
    if (ascii_only(text)) return ascii_lower(text);
    icu::UnicodeString s = to_icu(text);
    s.toLower(icu::Locale::getRoot());
    return from_icu(s);
}

std::string to_upper(std::string_view text) {
    icu::UnicodeString s = to_icu(text);
    s.toUpper(icu::Locale::getRoot());
    return from_icu(s);
}

char32_t lower_char(char32_t c) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}
char32_t upper_char(char32_t c) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

bool is_white_space(char32_t c) {
    // In ASCII only tab to carriage return and the space are white space.
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    // Below U+1680 (OGHAM SPACE MARK) the property holds only for NEL and the no-break space:
    // accented Latin text then needs no property look-up.
    if (c < 0x1680) return c == 0x85 || c == 0xA0;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lowercase(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
bool is_letter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool is_punctuation(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Decodes one scalar; on an invalid sequence consumes one maximal subpart (the longest prefix
// of a valid sequence, at least one byte) and returns U+FFFD.
char32_t decode_char(std::string_view text, std::size_t& pos) {
    // pos must be below text.size(): the first byte is read without a check.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need;
    char32_t cp;
    // Bounds for the second byte only; later bytes use 0x80 to 0xBF. They reject what the lead
    // byte alone cannot: after 0xE0 or 0xF0 a low second byte would be an overlong form, after
    // 0xED a high one a surrogate (ED A0 would begin U+D800), and after 0xF4 a high one a value
    // above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return 0xFFFD;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 0; k < need; ++k, ++i) {
        if (i >= text.size()) {
            pos = i;
            return 0xFFFD;
        }
        unsigned char b = byte(i);
        unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is left for the next call, as it may start a character: E2 82 41
            // gives U+FFFD with pos on 41, then 'A'.
            pos = i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 is 0xE9, é.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

// Writes one character in one to four bytes; U+20AC takes the three-byte branch and becomes E2 82
// AC. Surrogates and values above U+10FFFF are written as U+FFFD, so what this appends is valid
// UTF-8 whatever c is.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        append_utf8(out, 0xFFFD);
    }
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_char(text, pos));
    return out;
}

std::string from_u32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        // Long texts are mostly ASCII: eight bytes without a high bit are valid at once.
        if (pos + 8 <= bytes.size()) {
            std::uint64_t v;
            std::memcpy(&v, bytes.data() + pos, 8);
            if ((v & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        unsigned char b = static_cast<unsigned char>(bytes[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        // The length tells a real U+FFFD from an error: a broken sequence led by 0xEF ends after
        // at most two bytes, and one led by 0xF0 to 0xF4 can reach three but has another lead.
        std::size_t before = pos;
        char32_t c = decode_char(bytes, pos);
        // A real U+FFFD in the text is three bytes EF BF BD; anything else returning it is invalid.
        if (c == 0xFFFD &&
            !(pos - before == 3 && static_cast<unsigned char>(bytes[before]) == 0xEF))
            return false;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        unsigned char b = static_cast<unsigned char>(bytes[pos]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++pos;
            continue;
        }
        append_utf8(out, decode_char(bytes, pos));
    }
    return out;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) decode_char(text, pos);
    return n;
}

std::size_t byte_offset_of_scalar(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) decode_char(text, pos);
    return pos;
}

std::string_view take_scalars(std::string_view text, std::size_t n) {
    return text.substr(0, byte_offset_of_scalar(text, n));
}

// Steps back over continuation bytes without decoding: in "é" (C3 A9) offset 1 gives 0. Offsets at
// or past the end give the size.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode_char(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Walks back to the lead byte before decoding forwards. In 61 C2 A0, "a" and a no-break
        // space, start goes from 2 to 1, the space is recognised and end becomes 1.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t p = start;
        if (!is_white_space(decode_char(text, p))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    // piece is the offset where the current piece began, or npos between pieces. The results are
    // views into text, which must outlive them.
    std::size_t pos = 0, piece = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t at = pos;
        bool space = is_white_space(decode_char(text, pos));
        if (space) {
            if (piece != std::string_view::npos) out.push_back(text.substr(piece, at - piece));
            piece = std::string_view::npos;
        } else if (piece == std::string_view::npos) {
            piece = at;
        }
    }
    if (piece != std::string_view::npos) out.push_back(text.substr(piece));
    return out;
}

std::string nfc(std::string_view text) {
    return normalise(text, &icu::Normalizer2::getNFCInstance);
}
std::string nfd(std::string_view text) {
    return normalise(text, &icu::Normalizer2::getNFDInstance);
}
std::string nfkc(std::string_view text) {
    return normalise(text, &icu::Normalizer2::getNFKCInstance);
}

std::string fold_accents(std::string_view text) {
    // Lowering first lets the table hold small letters only: É becomes é, then e. A letter
    // followed by a separate combining accent has no entry and keeps the accent, as nothing is
    // composed here.
    std::string lower = to_lower(text);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t pos = 0; pos < lower.size();) {
        char32_t c = decode_char(lower, pos);
        switch (c) {
            case U'à':
            case U'â':
            case U'ä':
                c = U'a';
                break;
            case U'ç':
                c = U'c';
                break;
            case U'è':
            case U'é':
            case U'ê':
            case U'ë':
                c = U'e';
                break;
            case U'î':
            case U'ï':
                c = U'i';
                break;
            case U'ô':
            case U'ö':
                c = U'o';
                break;
            case U'ù':
            case U'û':
            case U'ü':
                c = U'u';
                break;
            default:
                break;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty needle would be found at pos again and again without moving it, and the loop would
    // not end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search resumes behind the match in the source text, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace lumova::util

namespace lumova::util {

namespace {

constexpr std::uint64_t bytes_of(unsigned char b) { return 0x0101010101010101ull * b; }
constexpr std::uint64_t high_bits = bytes_of(0x80);

// The high bit of each byte of `v` (eight ASCII bytes) set where that byte is white space: the
// space, or tab to carriage return. No carry crosses a byte since every byte is below 0x80.
std::uint64_t ascii_spaces(std::uint64_t v) {
    // Spaces become zero bytes. In the next line adding 0x7F to the low seven bits sets the high
    // bit for every value but zero (0 gives 0x7F, 1 gives 0x80), so the inverted result marks
    // exactly the zero bytes.
    const std::uint64_t x = v ^ bytes_of(' ');
    const std::uint64_t is_space = ~(((x & bytes_of(0x7F)) + bytes_of(0x7F)) | x) & high_bits;
    // A range test by addition: with 0x77 added, tab (9) reaches 0x80 and 8 only 0x7F; with 0x72
    // added, 14 reaches 0x80 and carriage return (13) only 0x7F. Bytes that pass the first and not
    // the second are 9 to 13.
    const std::uint64_t from_tab = (v + bytes_of(0x80 - '\t')) & high_bits;
    const std::uint64_t past_cr = (v + bytes_of(0x80 - '\r' - 1)) & high_bits;
    return is_space | (from_tab & ~past_cr);
}

// Whether some byte of `v` is zero (exact for every byte value: nothing carries).
bool has_zero_byte(std::uint64_t x) {
    return (~(((x & bytes_of(0x7F)) + bytes_of(0x7F)) | x) & high_bits) != 0;
}

// Every white space character beyond ASCII starts with 0xC2 (NEL, no-break space) or with 0xE1,
// 0xE2 or 0xE3 (the others), and a lead byte always starts a character of its own. Eight bytes
// without those leads hold white space only in ASCII; their other high bytes all belong to
// characters that are not white space, complete or not.
bool may_hold_wide_space(std::uint64_t v) {
    // The mask 0xFC folds 0xE0 to 0xE3 into one test. It also catches 0xE0, which starts no white
    // space; that costs only the slower path, not a wrong count.
    return has_zero_byte(v ^ bytes_of(0xC2)) ||
           has_zero_byte((v & bytes_of(0xFC)) ^ bytes_of(0xE0));
}

}  // namespace

std::size_t count_words(std::string_view text) {
    std::size_t words = 0, pos = 0;
    bool inside = false;
    const char* data = text.data();
    while (pos < text.size()) {
        // Eight bytes at a time: a word starts at each byte that is not white space and follows
        // white space (or, for the first byte, follows the state so far). A character of
        // several bytes counts as one word start since its later bytes follow a non-space byte.
        if (pos + 8 <= text.size()) {
            std::uint64_t v;
            std::memcpy(&v, data + pos, 8);
            const std::uint64_t high = v & high_bits;
            // Little-endian order puts the first text byte in the lowest byte of v, which the
            // shift and the top-bit test below depend on.
            if (std::endian::native == std::endian::little &&
                (high == 0 || !may_hold_wide_space(v))) {
                // The high bits are cleared first since ascii_spaces needs bytes below 0x80, and
                // masked out after because a stripped byte can look like a space: 0xA0, the second
                // byte of à, turns into 0x20.
                const std::uint64_t spaces = ascii_spaces(v & ~high) & ~high;
                const std::uint64_t words_here = ~spaces & high_bits;
                // Moves each space mark onto the byte that follows. For "ab cd ef" with inside
                // false, bytes 0, 3 and 6 are marked and are no spaces, so three words are
                // counted.
                const std::uint64_t before = (spaces << 8) | (inside ? 0 : 0x80);
                words += static_cast<std::size_t>(std::popcount(words_here & before));
                inside = (words_here >> 63) != 0;
                pos += 8;
                continue;
            }
        }
        // A block may have ended inside a character. Its leftover bytes then decode as U+FFFD,
        // which is no white space, while inside is already true, so the word is not counted twice.
        const auto b = static_cast<unsigned char>(text[pos]);
        bool space;
        if (b < 0x80) {
            space = b == ' ' || (b >= '\t' && b <= '\r');
            ++pos;
        } else {
            space = is_white_space(decode_char(text, pos));
        }
        if (!space && !inside) ++words;
        inside = !space;
    }
    return words;
}

}  // namespace lumova::util
