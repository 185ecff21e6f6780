#pragma once
// Saved e-mails to plain text: Internet messages (.eml) and Outlook item files (.msg). Both give a
// short French header block, an empty line, then the body.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::email {

// Block tags of HTML bodies, for `markup_to_text`.
inline constexpr std::string_view email_block_tags[] = {"p", "div", "br", "li", "tr"};

// Never fails: an unusable message gives little or no text.
std::string read_eml_text(std::string_view bytes);
inline std::string read_eml_text(std::span<const std::uint8_t> bytes) {
    return read_eml_text(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Nothing when the file is no compound file or holds neither a subject nor a body.
std::optional<std::string> read_msg_text(const std::string& path);
// The same over the bytes of a file already in memory.
std::optional<std::string> read_msg_bytes(std::span<const std::uint8_t> bytes);

// What one .msg may cost: the bytes read from its streams, every read counted (streams can share
// sectors, so a small file can read as many times its size), and the text it gives, as for the
// office documents.
struct MsgLimits {
    // A message's streams never share sectors, so what it reads stays below its size (50 MiB at
    // most).
    std::uint64_t stream_bytes = 64ull << 20;
    std::uint64_t text_bytes = 64ull << 20;
};
// Why a .msg gave no text: not a message (no compound file, neither subject nor body), or over
// one of its limits.
enum class MsgRefusal { NoMessage, OverBound };
std::expected<std::string, MsgRefusal> read_msg_checked(std::span<const std::uint8_t> bytes,
                                                        const MsgLimits& limits = {});

// "De", "À", "Cc", "Date", "Objet" lines for the non-blank values, "Pièces jointes" when there are
// any, an empty line, then the trimmed body.
std::string email_header_block(std::string_view from, std::string_view to, std::string_view cc,
                               std::string_view date, std::string_view subject,
                               std::span<const std::string> attachments, std::string_view body);

// False exactly for the names of the mail applications (compared as they are), true otherwise.
bool is_not_mail_client(std::string_view app_name);

}  // namespace lumova::email
