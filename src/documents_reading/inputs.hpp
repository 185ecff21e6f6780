#pragma once
// The captured files of a request as document inputs, and the size of reading them.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "routing/placement.hpp"
#include "settings/settings.hpp"
#include "skills/request.hpp"
#include "skills/skill.hpp"

namespace lumova::documents {

struct DocumentInput {
    std::string name;
    std::string content;
    std::vector<std::string> pictures;  // "data:image/jpeg;base64,…"
    std::optional<std::string> path;    // none for the input joining several files
};

// The words an unread recording (220 a minute) or scan (450 a page) counts for, capped.
inline constexpr std::uint64_t max_placeholder_words = 2'000'000;

std::string document_text(const CapturedFile& file, bool placeholders);
std::vector<std::string> picture_uris(const std::vector<CapturedFile>& files);
std::vector<DocumentInput> prepare_documents(const std::vector<CapturedFile>& files,
                                             const skills::Skill* skill, bool placeholders);
// Pictures are read by the local model only: the settings with the local engine, or the refusal
// on a machine under 7 GiB.
std::expected<settings::Settings, std::string> settings_for_local_images(
    const settings::Settings& s, double ram_gb);
skills::Request request_with_text(const skills::Request& request, std::string text);
bool is_whole_text(const skills::Skill* skill);
// The size of one document's model call. The part counted is the local budget's; placement
// then answers with the chosen engine's budget (both are kept on purpose).
routing::RequestSize plan_document_parts(const std::vector<skills::Message>& messages,
                                         const DocumentInput& input, bool whole_text,
                                         double ram_gb);

// engine_placement for a request on the captured files (`settings` already has the skill's
// engine mode). None when nothing is stored.
struct PlacementMachine {
    llm::EnginePhase phase;
    double ram_gb = 0;
    bool offline = false;
};
std::optional<routing::Placement> place_files(const std::optional<std::vector<CapturedFile>>& files,
                                              const skills::Request& request,
                                              const settings::Settings& settings,
                                              const PlacementMachine& machine);

}  // namespace lumova::documents
