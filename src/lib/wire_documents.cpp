// The captured files: a summon's files are read and stored, the empty summon forgets them,
// copied file lists are read as paths, and the placement of a request on them is the documents'
// own.
#include "lib/wire_documents.hpp"

#include "commands/engine_commands.hpp"
#include "commands/run/run.hpp"
#include "connectivity/connectivity.hpp"
#include "documents/file_list.hpp"
#include "documents/inputs.hpp"
#include "documents/local_reading.hpp"
#include "documents/read_files.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "lib/wire.hpp"
#include "llm/engine/engine.hpp"
#include "os/hooks.hpp"
#include "os/selection.hpp"

namespace lumova::lib {

namespace {

inputs::EntrySource entry_source(os::InputSource source) {
    return source == os::InputSource::Clipboard ? inputs::EntrySource::Clipboard
                                                : inputs::EntrySource::Selection;
}

}  // namespace

os::FileListHooks file_list_hooks() {
    return {[](const std::string& text) { return documents::parse_file_uri_list(text); }};
}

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
    commands::set_files_placement(
        [](const skills::Request& request,
           const settings::Settings& s) -> std::optional<routing::Placement> {
            auto stored = inputs::get_inputs();
            std::optional<std::vector<documents::CapturedFile>> files;
            if (stored) files = std::move(stored->files);
            return documents::place_files(
                files, request, s,
                {llm::current_phase(), llm::ensure_ram_gb(), connectivity::is_offline()});
        });
    // Only the files' entry of the runner's services is set here; the others are kept.
    auto run = commands::run::run_services();
    run.read_request_files = [](const llm::RunSink& sink, llm::Engine& engine,
                                const settings::Settings& s, const skills::Request& request)
        -> std::expected<commands::run::FilesAnswer, std::string> {
        documents::ReadSeams seams;
        seams.read_locally = documents::local_reader();
        auto read = documents::read_request_files(request, s, sink, engine, seams);
        if (!read) return std::unexpected(std::move(read.error()));
        return commands::run::FilesAnswer{std::move(read->answer), read->words, read->parts,
                                          !read->cloud};
    };
    commands::run::set_run_services(std::move(run));
}

}  // namespace lumova::lib
