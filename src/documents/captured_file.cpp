#include "documents/captured_file.hpp"

namespace lumova::documents {
namespace {

// Translation of a French source text into the UI language.
// TODO(i18n): route through the translation tables once they are linked here; until then the
// French source text stands.
std::string translate_source(std::string_view french) { return std::string(french); }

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
