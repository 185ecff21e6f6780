#pragma once
// The file rows: adding, choosing, removing and clearing captured files, saving a result beside
// its sources, opening what was saved; and the two office rows of this system.
#include <filesystem>
#include <vector>

#include "commands/command.hpp"

namespace lumova::commands {

CommandResult add_files_row(CommandCall& call);
CommandResult open_files_row(CommandCall& call);
CommandResult remove_file_row(CommandCall& call);
CommandResult clear_entry_row(CommandCall& call);
CommandResult save_beside_row(CommandCall& call);
CommandResult open_path_row(CommandCall& call);
CommandResult outlook_reply_row(CommandCall& call);
CommandResult word_replace_row(CommandCall& call);

// The reply of save_beside: the first file written, each name written, and the folder's name
// (`written` is not empty).
Json saved_beside_json(const std::vector<std::filesystem::path>& written,
                       const std::filesystem::path& folder);

// The open dialog's patterns, each matching either case ("*.[pP][dD][fF]").
std::vector<std::string> file_dialog_patterns();
// The label of several sources' file: the suffix without its leading spaces and em dashes,
// trimmed, its first character upper-cased.
std::string several_files_label(std::string_view suffix);

}  // namespace lumova::commands
