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

}  // namespace lumova::skills
