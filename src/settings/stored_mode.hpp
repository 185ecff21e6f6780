#pragma once
// The engine mode as load_settings() gives it, for callers that read it very often (every
// telemetry event): the stored record is read again only after this process changed it.
#include "settings/records.hpp"

namespace lumova::settings {

EngineMode stored_engine_mode();

}  // namespace lumova::settings
