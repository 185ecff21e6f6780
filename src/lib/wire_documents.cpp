// The captured files: copied file lists are read as paths.
#include "lib/wire_documents.hpp"

#include "documents/file_list.hpp"

namespace lumova::lib {

os::FileListHooks file_list_hooks() {
    return {[](const std::string& text) { return documents::parse_file_uri_list(text); }};
}

}  // namespace lumova::lib
