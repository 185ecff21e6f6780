/*
 * Turns a raw Internet message into readable text: the MIME tree is parsed and walked into one set
 * of collected parts, a body is chosen from them, and the decoded headers are laid out above it.
 */
#include <fmt/format.h>

#include "email/email.hpp"
#include "email/mime.hpp"
#include "extract/markup.hpp"
#include "util/text.hpp"

namespace lumova::email {

std::string read_eml_text(std::string_view bytes) {
    const MailEntity message = parse_mail_entity(bytes);
    CollectedParts parts;
    walk_mime(message, parts);
    std::string body;
    // The plain part wins wherever it stood in the message, and even when it decoded to nothing,
    // since only its presence is tested.
    if (parts.plain)
        body = std::move(*parts.plain);
    else if (parts.html)
        body = extract::markup_to_text(*parts.html, email_block_tags);
    return email_header_block(
        decode_rfc2047(message.headers, "from"), decode_rfc2047(message.headers, "to"),
        decode_rfc2047(message.headers, "cc"), decode_rfc2047(message.headers, "date"),
        decode_rfc2047(message.headers, "subject"), parts.attachments, body);
}

std::string email_header_block(std::string_view from, std::string_view to, std::string_view cc,
                               std::string_view date, std::string_view subject,
                               std::span<const std::string> attachments, std::string_view body) {
    std::string out;
    const std::pair<std::string_view, std::string_view> lines[] = {
        {"De", from}, {"À", to}, {"Cc", cc}, {"Date", date}, {"Objet", subject}};
    for (const auto& [label, value] : lines) {
        // A missing header arrives as an empty string from decode_rfc2047, so this one test drops
        // both missing and blank values.
        const std::string_view v = util::trim(value);
        if (!v.empty()) out += fmt::format("{} : {}\n", label, v);
    }
    if (!attachments.empty()) {
        out += "Pièces jointes : ";
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            if (i) out += ", ";
            out += attachments[i];
        }
        out += '\n';
    }
    // The separator is written even when no header line was, so the text then begins with an empty
    // line.
    out += '\n';
    out += util::trim(body);
    return out;
}

bool is_not_mail_client(std::string_view app_name) {
    static constexpr std::string_view mail_clients[] = {"Gmail", "Outlook", "Courrier",
                                                        "Outlook web", "Thunderbird"};
    // The match is exact and case-sensitive: "Outlook" gives false, "outlook" gives true.
    for (std::string_view name : mail_clients)
        if (app_name == name) return false;
    return true;
}

}  // namespace lumova::email
