/*
 * Builds the translated failure texts for files that can't be used and names the kind of content a
 * file holds. Both ways of making a failure end in read_failure, so title and detail are
 * translated at that moment and stored as finished text. The texts for exceeded bounds wait in
 * French in a constant table until one is needed.
 */
#include "documents/captured_file.hpp"

#ifdef LUMOVA_HAVE_I18N
#include "i18n/translate.hpp"
#endif

namespace lumova::documents {
namespace {

// The one point where a failure's French source text meets the UI language.
std::string translate_source(std::string_view french) {
#ifdef LUMOVA_HAVE_I18N
    return std::string(i18n::translate(french));
#else
    return std::string(french);
#endif
}

// One overload for each alternative of FileContent, with no catch-all, so an alternative added
// there stops content_kind from compiling until it is named here.
struct KindOf {
    std::string_view operator()(const Document&) const { return "document"; }
    std::string_view operator()(const Image&) const { return "image"; }
    std::string_view operator()(const Audio&) const { return "audio"; }
    std::string_view operator()(const Scan&) const { return "scan"; }
};

}  // namespace

ReadFailure read_failure(std::string_view title, std::string_view detail) {
    return ReadFailure{translate_source(title), translate_source(detail)};
}

namespace {
struct BoundText {
    OverBound bound;
    std::string_view title;
    std::string_view detail;
};
// Looked up by bound, so row order is free except for the first, the fallback of
// over_bound_failure.
constexpr BoundText bound_texts[] = {
    {OverBound::Text, "trop long",
     "plus de 64 Mo de texte : enregistre une partie du document à part"},
    {OverBound::Inflation, "trop gros",
     "plus de 200 Mo une fois décompressé : enregistre une partie du document à part"},
    {OverBound::Work, "trop long",
     "sa lecture prend trop de temps : enregistre une partie du document à part"},
    {OverBound::Memory, "trop gros",
     "sa lecture demande trop de mémoire : enregistre une partie du document à part"},
};
}  // namespace

ReadFailure over_bound_failure(OverBound bound) {
    for (const auto& t : bound_texts)
        if (t.bound == bound) return read_failure(t.title, t.detail);
    return read_failure(bound_texts[0].title, bound_texts[0].detail);
}

std::string_view content_kind(const FileContent& content) { return std::visit(KindOf{}, content); }

}  // namespace lumova::documents
