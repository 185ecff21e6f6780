#pragma once
// The answer to a request on the captured files: local reading of recordings and scans, one
// call per input, or part by part (rewritten parts joined, or notes and a synthesis).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "documents/captured_file.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/run_chat.hpp"
#include "routing/select.hpp"
#include "settings/settings.hpp"
#include "skills/request.hpp"
#include "skills/skill.hpp"

namespace lumova::documents {

struct FilesReading {
    std::string answer;  // what was streamed, less what a reset removed
    std::size_t words = 0;
    std::size_t parts = 0;
    bool cloud = false;  // the cloud served the last model call
};

// True once the reading is to stop at its next stop point (a newer summon or request took over).
// Unset: it never stops.
using StopCheck = std::function<bool()>;

// The text of a recording or of scanned pages read on this PC, or the error that ends the
// reading. `stopped` is the reading's own, for the stop points.
using LocalReader = std::function<std::expected<std::string, std::string>(
    const CapturedFile& file, const llm::RunSink& sink, const StopCheck& stopped, llm::Engine&)>;

struct ReadSeams {
    routing::SelectSeams select = routing::default_select_seams();
    std::function<bool()> offline;   // the program's offline flag; unset: online
    LocalReader read_locally;        // unset: the local reading is not available
    std::function<double()> ram_gb;  // unset: the machine's
};

inline constexpr std::string_view stopped_text = "Arrêté.";

// Blocking; runs in the request's task. Holds no lock while a model call runs.
// The skill is the one the request resolved (none for a free request or an unknown id).
std::expected<FilesReading, std::string> read_request_files(
    const skills::Request& request, const skills::Skill* skill, const settings::Settings& settings,
    const llm::RunSink& sink, llm::Engine& engine, const StopCheck& stopped,
    const ReadSeams& seams = {});

// The messages of the request with the given pictures on its user message.
std::expected<std::vector<skills::Message>, std::string> build_prompt_with_pictures(
    const skills::Request& request, const std::vector<std::string>& pictures, bool local);

// The system text of one part's notes.
std::string notes_prompt(std::size_t part, std::size_t count,
                         const std::optional<std::string>& consigne);

}  // namespace lumova::documents
