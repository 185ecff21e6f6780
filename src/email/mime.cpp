/*
 * Splits a mail into headers and body, decodes both, and walks nested multiparts to collect the
 * first plain text, the first HTML text and the attachment names. walk_mime calls itself for each
 * part of a multipart and hands the others to walk_leaf, all of them filling the same
 * CollectedParts. Text is decoded in two steps, first the transfer form (quoted-printable, base64
 * or percent escapes) to bytes, then the bytes through decode_charset. Header names are stored in
 * lower case, and lookups must use that form. Malformed input is kept as literal text, skipped or
 * given a default, so the walk reports no errors.
 */
#include "email/mime.hpp"

#include <algorithm>

#include "email/charset.hpp"
#include "util/encoding.hpp"
#include "util/text.hpp"

namespace lumova::email {
namespace {

std::string lower_text(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
    return ascii ? util::ascii_lower(text) : util::to_lower(text);
}

// Gives -1 for a character that is no hex digit, which callers test before they combine two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool all_ascii_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_ascii_space);
}

using util::NextOf;

// Replaces each "=?charset?Q or B?text?=" by its text: "=?UTF-8?Q?caf=C3=A9?=" gives "café". What
// does not decode is copied as it stands.
std::string decode_encoded_words(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Each finder is asked from positions that only grow: the first and second question marks of
    // successive words are each non-decreasing.
    NextOf next_open(value, "=?"), next_first(value, "?"), next_second(value, "?"),
        next_close(value, "?=");
    std::size_t pos = 0;
    bool after_word = false;
    for (;;) {
        const std::size_t start = next_open.at_or_after(pos);
        if (start == std::string_view::npos) break;
        const std::string_view literal = value.substr(pos, start - pos);
        std::optional<std::string> decoded;
        std::size_t end = 0;
        const std::size_t q1 = next_first.at_or_after(start + 2);
        // A failed search is passed on as it is, because npos + 1 would wrap to 0 and search from
        // the start.
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : next_second.at_or_after(q1 + 1);
        // The search begins after the second question mark: in "=?UTF-8?Q?=C3=A9?=" that mark is
        // itself followed by "=" and would otherwise be taken for the end of the word.
        const std::size_t close =
            q2 == std::string_view::npos ? q2 : next_close.at_or_after(q2 + 1);
        if (close != std::string_view::npos) {
            const std::string_view charset = value.substr(start + 2, q1 - start - 2);
            const std::string_view encoding = value.substr(q1 + 1, q2 - q1 - 1);
            const std::string_view text = value.substr(q2 + 1, close - q2 - 1);
            if (encoding.size() == 1) {
                // Clearing bit 0x20 upper-cases an ASCII letter, so "q" and "b" work too.
                const char e = char(encoding[0] & ~0x20);
                if (e == 'Q') {
                    decoded = decode_charset(decode_quoted_printable(text, true), charset);
                } else if (e == 'B') {
                    if (auto bytes = util::base64_decode(text))
                        decoded = decode_charset(*bytes, charset);
                }
            }
            end = close + 2;
        }
        if (decoded) {
            // Blanks between two encoded words only separate them and are dropped, so a long text
            // split over several words joins up. Blanks next to ordinary text are kept.
            if (!(after_word && all_ascii_space(literal))) out += literal;
            out += *decoded;
            pos = end;
            after_word = true;
        } else {
            out += literal;
            out += "=?";
            // Only the two opening characters are passed over, so a valid word that begins later
            // in the same stretch is still found.
            pos = start + 2;
            after_word = false;
        }
    }
    out += value.substr(pos);
    return out;
}

std::string content_type_value(const MailEntity& entity) {
    return decode_rfc2047(entity.headers, "content-type");
}

std::string decode_body(const MailEntity& entity, std::string_view content_type_raw) {
    const std::string encoding =
        lower_text(decode_rfc2047(entity.headers, "content-transfer-encoding"));
    // The charset is read from the content type as written; without one, the empty label makes
    // decode_charset judge by the bytes.
    const std::string charset = header_parameter(content_type_raw, "charset").value_or("");
    if (encoding == "quoted-printable")
        return decode_charset(decode_quoted_printable(entity.body, false), charset);
    if (encoding == "base64") {
        // Base64 bodies are broken into lines, so the white space is taken out before decoding.
        std::string compact;
        compact.reserve(entity.body.size());
        for (char c : entity.body)
            if (!is_ascii_space(c)) compact += c;
        auto bytes = util::base64_decode(compact);
        // Undecodable base64 gives an empty text, which still counts as the part's body in
        // walk_leaf.
        return bytes ? decode_charset(*bytes, charset) : std::string();
    }
    // Other transfer encodings, or none, leave the bytes as they are.
    return decode_charset(entity.body, charset);
}

void walk_leaf(const MailEntity& entity, const std::string& content_type_raw,
               const std::string& content_type, CollectedParts& parts) {
    const std::string disposition_raw = decode_rfc2047(entity.headers, "content-disposition");
    const std::string disposition = lower_text(disposition_raw);
    // The name in the disposition goes before the one in the content type.
    std::optional<std::string> file_name = header_parameter(disposition_raw, "filename");
    if (!file_name) file_name = header_parameter(content_type_raw, "name");
    // An empty name names nothing.
    if (file_name && file_name->empty()) file_name.reset();

    // This test comes first, so that an attached text file is listed and not taken for the message
    // body.
    if (disposition.starts_with("attachment")) {
        parts.attachments.push_back(file_name ? *file_name : std::string("pièce jointe"));
        return;
    }
    // A named part that is not text counts as an attachment even without that disposition, as an
    // inline image does. A named text part goes on and may become the body.
    if (file_name && !content_type.starts_with("text/")) {
        parts.attachments.push_back(*file_name);
        return;
    }
    if (content_type.starts_with("text/plain")) {
        // The first part of its kind wins over the whole tree, nested multiparts included; later
        // ones are ignored.
        if (!parts.plain) parts.plain = decode_body(entity, content_type_raw);
    } else if (content_type.starts_with("text/html")) {
        if (!parts.html) parts.html = decode_body(entity, content_type_raw);
    }
}

}  // namespace

MailEntity parse_mail_entity(std::string_view bytes) {
    MailEntity entity;
    std::string_view header_bytes = bytes;
    // Looks for the first empty line, ended by LF or CRLF. In "A: 1\r\n\r\nbody" the first line
    // feed is at 5, so the headers are the 5 bytes before it and the body starts at 8. Without an
    // empty line everything is headers and the body stays empty.
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
         lf = bytes.find('\n', lf + 1)) {
        if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n') {
            header_bytes = bytes.substr(0, lf);
            entity.body = bytes.substr(lf + 2);
            break;
        }
        if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n') {
            header_bytes = bytes.substr(0, lf);
            entity.body = bytes.substr(lf + 3);
            break;
        }
    }

    const std::string text = util::decode_utf8_lossy(header_bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        // Also removes the carriage return that the cut above leaves at the end of the last header
        // line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // A line that begins with a blank continues the header before it and is joined with one
        // space; before any header it is dropped.
        if (line.front() == ' ' || line.front() == '\t') {
            if (!entity.headers.empty()) {
                std::string& value = entity.headers.back().value;
                value += ' ';
                value += util::trim(line);
            }
            continue;
        }
        // Only the first colon separates, so "Subject: Re: plan" keeps "Re: plan" as its value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        entity.headers.push_back({lower_text(util::trim(line.substr(0, colon))),
                                  std::string(util::trim(line.substr(colon + 1)))});
    }
    // A header whose value starts on its continuation line has gained a leading space from the
    // joining, which is removed here.
    for (Header& h : entity.headers) {
        const std::string_view trimmed = util::trim(h.value);
        if (trimmed.size() != h.value.size()) h.value = std::string(trimmed);
    }
    return entity;
}

std::string decode_rfc2047(std::span<const Header> headers, std::string_view name) {
    // When a header is repeated, the first one is used; a missing one gives an empty string.
    for (const Header& h : headers)
        if (h.name == name) return decode_encoded_words(h.value);
    return {};
}

std::string decode_quoted_printable(std::string_view bytes, bool underscore_as_space) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '=') {
            // An "=" at the end of a line is a soft break: it goes together with the line end, so
            // the two lines join.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                i += 1;
                continue;
            }
            if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 < bytes.size()) {
                const int hi = hex_value(bytes[i + 1]), lo = hex_value(bytes[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += char((hi << 4) | lo);
                    i += 2;
                    continue;
                }
            }
            // An "=" that starts no valid escape stays in the text: "a=3D" gives "a=", but "a=zz"
            // is unchanged.
            out += c;
        } else if (c == '_' && underscore_as_space) {
            // In header words "_" stands for a space and a real underscore is written "=5F"; in
            // bodies it is an ordinary character.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// `value` points into the header text given to parameter_pieces, which must outlive the pieces.
struct ParameterPiece {
    std::string key;         // trimmed, lower-cased
    std::string_view value;  // trimmed, quotes not yet stripped
};

std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

std::vector<ParameterPiece> parameter_pieces(std::string_view value) {
    std::vector<ParameterPiece> pieces;
    bool first = true;
    while (true) {
        const std::size_t semi = value.find(';');
        const std::string_view piece = value.substr(0, semi);
        // The text before the first semicolon is the main value, such as "text/plain", and no
        // parameter.
        if (!first) {
            // Only the first "=" separates, so a boundary that contains "=" keeps it.
            const std::size_t eq = piece.find('=');
            if (eq != std::string_view::npos)
                pieces.push_back({lower_text(util::trim(piece.substr(0, eq))),
                                  util::trim(piece.substr(eq + 1))});
        }
        first = false;
        if (semi == std::string_view::npos) return pieces;
        value.remove_prefix(semi + 1);
    }
}

// "%XX" escapes to bytes; nothing when an escape is broken.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the "%"; an escape cut off by the end of the text is broken.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char((hi << 4) | lo);
        i += 2;
    }
    return out;
}

// The number of a continuation key "name*N" or "name*N*", and whether it is percent-encoded.
struct Continuation {
    std::size_t number = 0;
    bool encoded = false;
};

std::optional<Continuation> continuation_of(std::string_view key, std::string_view name) {
    // At least one character must follow the star, so "name*" alone is not a continuation:
    // extended_parameter takes that form separately.
    if (!key.starts_with(name) || key.size() < name.size() + 2 || key[name.size()] != '*')
        return std::nullopt;
    std::string_view rest = key.substr(name.size() + 1);
    Continuation c;
    if (rest.ends_with('*')) {
        c.encoded = true;
        rest.remove_suffix(1);
    }
    // At most three digits keep the number below 1000, which bounds the table that
    // extended_parameter sizes by it. Leading zeros are refused, so "name*01" is no second
    // spelling of "name*1".
    if (rest.empty() || rest.size() > 3 || (rest.size() > 1 && rest.front() == '0'))
        return std::nullopt;
    for (char d : rest) {
        if (d < '0' || d > '9') return std::nullopt;
        c.number = c.number * 10 + std::size_t(d - '0');
    }
    return c;
}

// The value of an extended parameter (RFC 2231): "charset'language'percent-encoded bytes",
// possibly split into numbered continuations, of which the encoded ones are percent-encoded.
// Nothing when the pieces do not make one decodable value.
std::optional<std::string> extended_parameter(const std::vector<ParameterPiece>& pieces,
                                              std::string_view name) {
    struct Segment {
        std::string_view value;
        bool encoded;
    };
    std::optional<Segment> single;
    std::vector<std::optional<Segment>> numbered;
    for (const ParameterPiece& p : pieces) {
        if (p.key.size() == name.size() + 1 && p.key.starts_with(name) && p.key.back() == '*') {
            if (!single) single = Segment{p.value, true};
        } else if (auto c = continuation_of(p.key, name)) {
            // The pieces can come in any order: each goes to the place of its number, and the
            // first one holds it when a number is repeated.
            if (numbered.size() <= c->number) numbered.resize(c->number + 1);
            if (!numbered[c->number]) numbered[c->number] = Segment{p.value, c->encoded};
        }
    }
    std::vector<Segment> segments;
    // The unsplit form "name*" is preferred to numbered pieces when both are present.
    if (single) {
        segments.push_back(*single);
    } else {
        for (const auto& s : numbered) {
            if (!s) break;  // a gap ends the value: the pieces after it belong to nothing
            segments.push_back(*s);
        }
        // Reached with no piece at all, or when number 0 is missing.
        if (segments.empty()) return std::nullopt;
    }

    std::string charset;
    std::string bytes;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view v = segments[i].value;
        if (!segments[i].encoded) {
            bytes += strip_quotes(v);
            continue;
        }
        v = strip_quotes(v);
        // Only the first piece carries the charset and language: "UTF-8''%E2%82%AC.txt" gives the
        // charset "UTF-8" and, once decoded, "€.txt". Later encoded pieces are percent-decoded
        // whole.
        if (i == 0) {
            const std::size_t q1 = v.find('\'');
            const std::size_t q2 = q1 == v.npos ? v.npos : v.find('\'', q1 + 1);
            if (q2 == v.npos) return std::nullopt;
            charset = std::string(v.substr(0, q1));
            v.remove_prefix(q2 + 1);
        }
        auto decoded = percent_decode(v);
        if (!decoded) return std::nullopt;
        bytes += *decoded;
    }
    // Continuations without any encoded piece are plain text split in parts.
    if (!segments.front().encoded) return util::decode_utf8_lossy(bytes);
    // The charset is applied after all pieces are joined, so a character whose bytes are split
    // between two pieces still decodes.
    return decode_charset(bytes, charset);
}

}  // namespace

std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    const std::vector<ParameterPiece> pieces = parameter_pieces(value);
    // The extended form wins even when the plain one comes first. If it cannot be decoded, the
    // loop below takes the first plain or "name*" piece, with its quotes stripped and its escapes
    // left as written.
    if (auto extended = extended_parameter(pieces, name)) return extended;
    for (const ParameterPiece& p : pieces)
        if (p.key == name ||
            (p.key.size() == name.size() + 1 && p.key.starts_with(name) && p.key.back() == '*'))
            return std::string(strip_quotes(p.value));
    return std::nullopt;
}

// A part may begin with its empty line: then it has no headers and its body follows that line.
MailEntity parse_mime_part(std::string_view bytes) {
    // parse_mail_entity sees an empty line only after an earlier line feed, so one at the very
    // start would be missed and the body read as headers.
    for (std::string_view line_end : {std::string_view("\r\n"), std::string_view("\n")})
        if (bytes.starts_with(line_end)) return MailEntity{{}, bytes.substr(line_end.size())};
    return parse_mail_entity(bytes);
}

void walk_mime(const MailEntity& entity, CollectedParts& parts, std::size_t depth) {
    const std::string content_type_raw = content_type_value(entity);
    // A part without a content type is read as plain text, so a bare message still gives its body.
    const std::string content_type =
        util::is_blank(content_type_raw) ? std::string("text/plain") : lower_text(content_type_raw);

    if (content_type.starts_with("multipart/")) {
        // The boundary is taken from the value as written, since its case matters when it is
        // searched for in the body.
        const std::optional<std::string> boundary = header_parameter(content_type_raw, "boundary");
        if (boundary && !boundary->empty()) {
            // A multipart at the depth limit is skipped with all its parts, which bounds the
            // recursion on deeply nested input.
            if (depth >= max_mime_depth) return;
            const std::string delimiter = "--" + *boundary;
            const std::string_view body = entity.body;
            // Text before the first delimiter belongs to no part and is passed over.
            std::size_t at = body.find(delimiter);
            while (at != std::string_view::npos) {
                const std::size_t start = at + delimiter.size();
                const std::size_t next = body.find(delimiter, start);
                std::string_view piece =
                    body.substr(start, next == std::string_view::npos ? body.npos : next - start);
                // "--" right after the delimiter closes the multipart; what follows it is ignored.
                if (piece.starts_with("--")) break;
                // This line end belongs to the delimiter. A piece "\r\n\r\nhello" becomes
                // "\r\nhello", which parse_mime_part reads as a part without headers whose body is
                // "hello".
                if (piece.starts_with("\r\n"))
                    piece.remove_prefix(2);
                else if (piece.starts_with("\n"))
                    piece.remove_prefix(1);
                walk_mime(parse_mime_part(piece), parts, depth + 1);
                at = next;
            }
            return;
        }
    }
    // A multipart without a usable boundary also comes here; as it is not text, it can only add an
    // attachment name.
    walk_leaf(entity, content_type_raw, content_type, parts);
}

}  // namespace lumova::email
