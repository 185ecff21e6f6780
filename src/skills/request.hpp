#pragma once
// One request of the bar and one chat turn, as the prompt assembly and the request runner hold
// them in memory. Their JSON readers belong to the request runner.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm_wire/chat.hpp"
#include "skills/writer_context.hpp"

namespace lumova::skills {

// One chat turn; its pictures are the message's `images`.
using Message = llm::ChatMessage;

struct Request {
    std::optional<std::string> skill;     // a skill id of the registry; none for a free request
    std::optional<std::string> text;      // the text the request works on
    std::optional<std::string> consigne;  // the user's own instruction
    std::vector<Message> history;         // earlier turns of this exchange
    std::optional<std::string> choice;    // the option picked among the skill's choices
    std::optional<std::string> app;       // the application the text belongs to
    bool entry = false;                   // the captured files belong to the request
    std::optional<std::uint8_t> position;
    // Attached by the request runner before prompts are built; never read from JSON.
    WriterContext writer;
};

}  // namespace lumova::skills
