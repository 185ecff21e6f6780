#pragma once
// Which of the eight languages a text is written in. Counts of frequent words decide when they
// are clear; otherwise a statistical identifier is asked and cross-checked with French accents
// and the counts. Texts of fewer than four words are taken to be in the UI language.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/languages.hpp"

namespace lumova::i18n {

// Numbered in this fixed order; note it differs from the order of supported_codes. A new language
// takes the next number.
enum class DetectedLanguage : std::uint8_t {
    French = 0,
    English = 1,
    Spanish = 2,
    German = 3,
    Italian = 4,
    Dutch = 5,
    Portuguese = 6,
    Polish = 7,
};

struct DetectedLanguageRecord {
    DetectedLanguage language;
    std::string_view code;
};

inline constexpr auto detected_languages = std::to_array<DetectedLanguageRecord>({
    {DetectedLanguage::French, "fr"},
    {DetectedLanguage::English, "en"},
    {DetectedLanguage::Spanish, "es"},
    {DetectedLanguage::German, "de"},
    {DetectedLanguage::Italian, "it"},
    {DetectedLanguage::Dutch, "nl"},
    {DetectedLanguage::Portuguese, "pt"},
    {DetectedLanguage::Polish, "pl"},
});
static_assert(util::one_row_per_language_in_any_order(
                  detected_languages, [](const auto& record) { return record.code; }),
              "one detected language for every code of util::language_codes");
static_assert(
    [] {
        for (std::size_t i = 0; i < detected_languages.size(); ++i)
            if (static_cast<std::size_t>(detected_languages[i].language) != i) return false;
        return true;
    }(),
    "the records in the order of their numbers");

std::string_view detected_language_code(DetectedLanguage language);
std::optional<DetectedLanguage> detected_language_of_code(std::string_view code);

// What a statistical identifier says of a text: an ISO 639-1 code (any language, not only the
// eight) and a confidence from 0 to 1.
struct Identification {
    std::string_view code;
    double confidence;
};

class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;
    // None when the identifier cannot tell.
    virtual std::optional<Identification> identify(std::string_view text) const = 0;
};

// The platform's identifier (CLD2). Its confidence is the share of the text's letters that it
// gives to the top language (0 to 1) when it calls its answer reliable, and a tenth of that when
// it does not: an unreliable guess never reaches the 0.2 that lets it decide alone, so it only
// counts where the word counts agree with it.
const LanguageIdentifier& statistical_identifier();

// None when the text is in none of the eight languages or cannot be told.
std::optional<DetectedLanguage> detect_language(std::string_view text);
std::optional<DetectedLanguage> detect_language(std::string_view text,
                                                const LanguageIdentifier& identifier);

// The French name of a detected language ("anglais"); none for none. French itself is handled by
// the callers.
std::optional<std::string_view> get_detected_language_name(std::optional<DetectedLanguage> language);

// The French name of the current UI language.
std::string_view get_ui_language_name();

}  // namespace lumova::i18n
