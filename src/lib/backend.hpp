#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::lib {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The value GDK_BACKEND must be given before GTK starts, or nullopt to leave the environment as
// it is: "x11" when GDK_BACKEND is unset and DISPLAY is set (to anything, even empty).
std::optional<std::string> gdk_backend_to_set(const EnvLookup& env);

// The value WEBKIT_SKIA_ENABLE_CPU_RENDERING must be given before the first web view, or nullopt
// to leave it: "1" when it is unset and no GPU render node under `dri` ("renderD…") can be opened.
// Without one, GL is a software rasteriser, on which WebKit's GPU painting compiles a shader for
// each new kind of drawing first (the bar card's blurred shadows held its first picture seconds).
std::optional<std::string> cpu_painting_to_set(const EnvLookup& env,
                                               const std::filesystem::path& dri = "/dev/dri");

// Apply the rules above to this process's environment.
void apply_gdk_backend_rule();
void apply_page_painting_rule();

}  // namespace lumova::lib
