// The platform's statistical identifier, CLD2, behind LanguageIdentifier.
#include <cstdio>  // the CLD2 header uses FILE without including it

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <climits>

#include "i18n/language_detect.hpp"

namespace lumova::i18n {

namespace {

class Cld2Identifier final : public LanguageIdentifier {
public:
    std::optional<Identification> identify(std::string_view text) const override {
        if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
        CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
        CLD2::Language language3[3];
        int percent3[3];
        double normalized_score3[3];
        int text_bytes = 0;
        bool reliable = false;
        int valid_prefix = 0;
        // No best-effort flag: without it CLD2 answers "unknown" instead of guessing on texts it
        // cannot tell, and with it every guess is marked reliable.
        const CLD2::Language language = CLD2::ExtDetectLanguageSummaryCheckUTF8(
            text.data(), static_cast<int>(text.size()), /*is_plain_text=*/true, &hints, 0,
            language3, percent3, normalized_score3, nullptr, &text_bytes, &reliable, &valid_prefix);
        if (language == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
        // The share of the text's letters that CLD2 gives to its answer.
        int percent = percent3[0];
        for (int i = 0; i < 3; ++i)
            if (language3[i] == language) {
                percent = percent3[i];
                break;
            }
        double confidence = static_cast<double>(percent) / 100.0;
        if (!reliable) confidence /= 10.0;
        return Identification{CLD2::LanguageCode(language), confidence};
    }
};

}  // namespace

const LanguageIdentifier& statistical_identifier() {
    static const Cld2Identifier identifier;
    return identifier;
}

}  // namespace lumova::i18n
