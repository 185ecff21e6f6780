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

std::string_view content_kind(const FileContent& content) { return std::visit(KindOf{}, content); }

}  // namespace lumova::documents
