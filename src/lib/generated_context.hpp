#pragma once
// The application context, assembled from constants at build time: identity, the two windows,
// the pages' permission set, the updater's settings and the embedded pages.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace lumova::lib {

// The embedded page files and the script hashes they share.
struct EmbeddedAssets {
    std::shared_ptr<const shell::AssetSource> files;
    std::vector<std::string> script_hashes;
};

// The pages compiled into this program.
EmbeddedAssets embedded_assets();

shell::AppContext assemble_app_context(EmbeddedAssets assets);
// Only forwards to assemble_app_context.
shell::AppContext call_generated_context(EmbeddedAssets assets);

// Every built-in operation the pages may call, by group ("event" → listen, unlisten, ...).
struct PermissionGroup {
    std::string_view group;
    std::vector<std::string_view> operations;
};
const std::vector<PermissionGroup>& page_permission_table();

inline constexpr std::string_view app_version = "0.4.4";
inline constexpr std::string_view app_identifier = "io.lumova.desktop";
inline constexpr std::string_view product_name = "lumova";

}  // namespace lumova::lib
