// Copied file lists: every path given back is absolute and holds no line break.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "documents/file_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto paths = lumova::documents::decode_file_uri_list(text)) {
        if (paths->empty() || paths->size() > lumova::documents::max_listed_files) std::abort();
        for (const auto& p : *paths)
            if (p.empty() || p.front() != '/' || p.find('\n') != std::string::npos) std::abort();
    }
    (void)lumova::documents::parse_file_uri_list(text);
    return 0;
}
