// The document part built from any text is well-formed XML.
#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "docx/docx.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Expat rejects malformed UTF-8, so the bytes are made valid first and a failed parse comes
    // from what document_xml built.
    const std::string text = lumova::util::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string xml = lumova::docx::document_xml(text);
    XML_Parser p = XML_ParserCreate(nullptr);
    // The final 1 marks the end of the input, so an element left open or an empty document also
    // fails.
    const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok) std::abort();
    return 0;
}
