#pragma once
// Sending a result as a draft: an e-mail compose page (web mail, the mail application) or a
// click-to-chat message, with a subject the model writes and the recipient found in the texts.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/engine/engine.hpp"
#include "llm_wire/chat.hpp"
#include "routing/select.hpp"

namespace lumova::send {

inline constexpr std::array<std::string_view, 4> send_targets{"gmail", "outlook", "mailto",
                                                              "whatsapp"};

// The first e-mail address of a text.
std::optional<std::string> first_email(std::string_view text);
// The model's subject made bare (first line, no "Objet :", no quotes or full stop); none when it
// has fewer than 2 or more than 14 words.
std::optional<std::string> clean_subject(std::string_view raw);
// A subject from the message itself: its first line worth reading, cut at the first sentence end,
// ten words at most.
std::string fallback_subject(std::string_view message);
// The French mobile number of the source in international form without "+" ("336…"), or none.
std::optional<std::string> whatsapp_number(std::optional<std::string_view> source);
// The two messages of the subject request.
std::vector<llm::ChatMessage> subject_messages(std::string_view message);

// The compose link of a target; "Destination inconnue." for any other target.
std::expected<std::string, std::string> send_link(std::string_view target, std::string_view to,
                                                  std::string_view subject,
                                                  std::string_view message,
                                                  std::string_view number);

// What sending needs outside itself; the command surface fills them.
struct SendSeams {
    routing::SelectSeams select = routing::default_select_seams();
    std::function<bool()> offline;
    std::function<std::expected<void, std::string>(const std::string&)> open;
    std::function<void()> close_pending_action;  // the pending action, as sent
};

// Blocking: the subject (never a failure), the link opened, the target remembered.
std::expected<void, std::string> send_to(llm::Engine& engine, std::string_view target,
                                         std::string_view text,
                                         std::optional<std::string_view> source,
                                         const SendSeams& seams);

}  // namespace lumova::send
