#pragma once
// The bar's side of the program: what the summon, the bar and the insertion reach outside os.
#include "os/bar_hooks.hpp"
#include "shell/app.hpp"

namespace lumova::lib {

// The summon, the bar and the insertion, managed on the App by the composition root.
os::BarHooks bar_hooks();

}  // namespace lumova::lib
