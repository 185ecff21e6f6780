#pragma once
// Turns a request of the bar into the chat messages sent to the model: the system message (skill
// instructions or the general prompt, then what is known of the user), the user message (notes,
// header lines, the text between <texte> markers, a closing sentence) and the history.
//
// In the local form the system message depends only on the skill, the writer's profile and the UI
// language, so the local engine can reuse its processing of it from one request to the next; what
// concerns the request alone goes into the user message as notes.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "skills/request.hpp"
#include "skills/writer_context.hpp"

namespace lumova::skills {

// The messages of the request, or the French error text for the user (translated).
std::expected<std::vector<Message>, std::string> build_skill_prompt(const Request& request,
                                                                    bool local);

// `system` followed by the profile blocks that the request receives (skill id none for a free
// request); the signature is left out for a chat message.
std::string append_writer_profile(std::string system, std::optional<std::string_view> skill_id,
                                  const WriterContext& writer, bool chat_message);

// A closing formula ("Bien cordialement,", "Merci !", "Sincères salutations."...).
bool is_closing_line(std::string_view line);

// A short chat message rather than an e-mail: no greeting line, fewer than 60 words, no closing.
bool looks_like_chat_message(std::string_view text);

// The local notes' steps, exposed for their tests.
using WordSet = std::unordered_set<std::string>;
// Lower-cased runs of alphanumeric characters of at least 4 characters or made of ASCII digits.
WordSet collect_words(std::string_view text);

struct SheetLine {
    std::size_t number;  // counted from 0, blank lines included
    std::string_view text;
    std::size_t shared;  // distinct words shared with the request
};
struct SheetLineCursor {
    std::string_view rest;  // the sheet text not walked yet
    std::size_t next_number = 0;
};
// The next sheet line that shares at least two words with the request.
std::optional<SheetLine> next_relevant_sheet_line(SheetLineCursor& cursor,
                                                  const WordSet& request_words);

struct VocabularyCursor {
    std::span<const std::string> rest;   // the vocabulary words not walked yet
    std::string folded_probe;            // the probe through fold_accents
    std::vector<std::u32string> tokens;  // its distinct alphanumeric runs of 3+ characters
};
VocabularyCursor make_vocabulary_cursor(std::span<const std::string> vocabulary,
                                        std::string_view probe);
// The next vocabulary word found in the probe: its folded form occurs in the folded probe, or,
// for a word of more than 4 characters without a space, some token is within one edit of it (two
// beyond 7 characters).
std::optional<std::string_view> next_vocabulary_match(VocabularyCursor& cursor);

// The general prompt of a free request, "{langue}" already replaced.
std::string general_prompt(std::string_view language_name);

}  // namespace lumova::skills
