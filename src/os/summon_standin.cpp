// Until the selection capture lands, a correction summon opens the bar as the empty summon does.
#include "os/desktop.hpp"
#include "os/summon.hpp"

namespace lumova::os {

void run_summon(shell::App& app) { summon_assistant(app); }

}  // namespace lumova::os
