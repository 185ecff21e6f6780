// The captured files: copied file lists are read as paths, the placement of a request on them is
// the documents' own, and a request's reading stops when a newer summon or request comes.
#include "lib/wire_documents.hpp"

#include "commands/engine_commands.hpp"
#include "commands/run/run.hpp"
#include "connectivity/connectivity.hpp"
#include "documents/file_list.hpp"
#include "documents/inputs.hpp"
#include "documents/local_reading.hpp"
#include "documents/read_files.hpp"
#include "inputs/store.hpp"
#include "lib/wire.hpp"
#include "llm/engine/engine.hpp"
#include "os/selection.hpp"
#include "os/summon.hpp"

namespace lumova::lib {

os::FileListHooks file_list_hooks() {
    return {[](const std::string& text) { return documents::parse_file_uri_list(text); }};
}

void wire_documents() {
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
        // The reading's own generation: a later summon or request moves it on and stops this one.
        const std::uint64_t generation = os::summon_generation().fetch_add(1) + 1;
        const documents::StopCheck stopped = [generation] {
            return os::summon_generation().load() != generation;
        };
        auto read = documents::read_request_files(request, s, sink, engine, stopped, seams);
        if (!read) return std::unexpected(std::move(read.error()));
        return commands::run::FilesAnswer{std::move(read->answer), read->words, read->parts,
                                          !read->cloud};
    };
    commands::run::set_run_services(std::move(run));
}

}  // namespace lumova::lib
