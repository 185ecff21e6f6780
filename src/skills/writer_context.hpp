#pragma once
// What prompts need of the user and of the user's company.
#include <optional>
#include <string>
#include <vector>

namespace lumova::skills {

struct WriterContext {
    std::string name;
    std::string company;
    std::string job;
    std::string signature;
    std::string sheet_text;                    // the company sheet's text; empty without a sheet
    std::vector<std::string> vocabulary;       // the rebuilt vocabulary list
    std::optional<std::string> register_word;  // "tutoiement", "vouvoiement", none for auto

    bool operator==(const WriterContext&) const = default;
};

// The context of the next request: the profile from the settings, the stored sheet's text and the
// vocabulary list rebuilt now. Never fails; missing pieces are empty.
WriterContext load_writer_context();

}  // namespace lumova::skills
