#pragma once
// Internet message pieces: header blocks, encoded words, quoted-printable, header parameters and
// the MIME walk. Bodies stay views into the message's bytes; nothing is copied until a text part
// is decoded.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::email {

struct Header {
    std::string name;   // trimmed, lower-cased
    std::string value;  // trimmed, still encoded; continuation lines joined with one space
};

struct MailEntity {
    std::vector<Header> headers;
    std::string_view body;  // a view into the bytes the entity was parsed from
};

// Splits the header block from the body at the first line feed followed by an empty line (LF or
// CR LF). Without an empty line everything is headers and the body is empty.
MailEntity parse_mail_entity(std::string_view bytes);

// A MIME body part: as `parse_mail_entity`, except that a part beginning with its empty line (LF
// or CR LF) has no headers and its body starts right after that line.
MailEntity parse_mime_part(std::string_view bytes);

// The first header with that lower-case name, encoded words decoded; empty when absent.
std::string decode_rfc2047(std::span<const Header> headers, std::string_view name);

// Soft line breaks removed, "=XX" decoded, any other "=" kept; with `underscore_as_space`, "_"
// gives a space (the encoded-word form).
std::string decode_quoted_printable(std::string_view bytes, bool underscore_as_space);

// The parameter of a header value (already decoded) named `name`, quotes stripped. An extended
// value (`name*=charset'lang'%XX…`, or continuations `name*0*`, `name*1*`… / `name*0`, `name*1`…)
// is percent-decoded, joined and read in its charset; when it does not decode, the first piece
// named `name` or `name*` is taken as written.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name);

// Parts collected by the walk.
struct CollectedParts {
    std::vector<std::string> attachments;
    std::optional<std::string> plain;
    std::optional<std::string> html;
};

// Nesting beyond this is not walked: the deeper parts are ignored, so a hostile message cannot
// make the walk rescan its bytes once per level without end.
inline constexpr std::size_t max_mime_depth = 16;

void walk_mime(const MailEntity& entity, CollectedParts& parts, std::size_t depth = 0);

}  // namespace lumova::email
