// The captured files: a summon's files are read and stored, the empty summon forgets them, and
// copied file lists are read as paths.
#include "documents/file_list.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "lib/wire.hpp"
#include "os/hooks.hpp"
#include "os/selection.hpp"

namespace lumova::lib {

namespace {

inputs::EntrySource entry_source(os::InputSource source) {
    return source == os::InputSource::Clipboard ? inputs::EntrySource::Clipboard
                                                : inputs::EntrySource::Selection;
}

}  // namespace

void wire_documents() {
    os::DocumentHooks h;
    h.set_inputs = [] { inputs::set_inputs(std::nullopt); };
    h.read_file_content = [](const std::vector<std::string>& paths) {
        return inputs::read_file_content(paths);
    };
    h.describe_files = [](const os::CapturedFiles& files, os::InputSource source) {
        return inputs::serialize_entry(inputs::describe_files(files, entry_source(source)));
    };
    h.set_file_inputs = [](os::CapturedFiles files, os::InputSource source) {
        inputs::set_inputs(inputs::Inputs{std::move(files), entry_source(source)});
    };
    os::set_document_hooks(std::move(h));
    os::set_file_list_parser(
        [](const std::string& text) { return documents::parse_file_uri_list(text); });
}

}  // namespace lumova::lib
