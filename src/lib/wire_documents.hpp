#pragma once
// Wiring of the captured files: what the selection capture reaches of their reading.
#include "os/selection.hpp"

namespace lumova::lib {

// A copied text read as a list of file addresses, managed on the App for the capture.
os::FileListHooks file_list_hooks();

}  // namespace lumova::lib
