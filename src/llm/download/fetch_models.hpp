#pragma once
// The model's download as the engine's first step: above the files it fetches, so that the engine
// may read their paths without reaching back into the download.
#include <expected>
#include <string>

#include "llm/download/model_files.hpp"
#include "llm/engine/engine.hpp"

namespace lumova::llm {

// The start's first step: fetches the model (and the module when missing) with progress in the
// engine status and the `modele_local` telemetry event. Blocking.
std::expected<void, std::string> fetch_model_files(Engine& engine,
                                                   const DownloadLimits& limits = {});

}  // namespace lumova::llm
