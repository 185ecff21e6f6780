#include "lib/backend.hpp"

#include <cstdlib>
#include <string>

namespace lumova::lib {

std::optional<std::string> gdk_backend_to_set(const EnvLookup& env) {
    if (!env("GDK_BACKEND") && env("DISPLAY")) {
        return "x11";
    }
    return std::nullopt;
}

void apply_gdk_backend_rule() {
    auto value = gdk_backend_to_set([](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
    if (value) {
        ::setenv("GDK_BACKEND", value->c_str(), 1);
    }
}

}  // namespace lumova::lib
