#pragma once
// Reading /proc/<pid>/cgroup for the mark of a Snap sandbox (pure, fuzzed).
#include <string_view>

namespace lumova::os::portal {

// True when a line "id:controllers:path" with a decimal 32-bit id (a leading "+" allowed) has
// the controllers "freezer", "name=systemd" or none, and a path whose last component begins
// with "snap.". Lines of another form are skipped.
bool cgroup_marks_snap(std::string_view text);

}  // namespace lumova::os::portal
