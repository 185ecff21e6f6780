#pragma once
// Adding files to the entry in hand, from the bar (dropped, passed by the page, or chosen).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::inputs {

// Reads the new paths and stores them after the entry's files (20 files, 4 pictures at most);
// the entry, or nothing when there is still none.
std::optional<nlohmann::ordered_json> add_files_task(const std::vector<std::string>& paths);

namespace testing {
// Called once the new files are read, before they are stored.
void set_after_add_read(void (*hook)());
}  // namespace testing

}  // namespace lumova::inputs
