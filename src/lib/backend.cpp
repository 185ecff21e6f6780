/*
 * Settles two environment variables and writes them into this process. The deciding functions take
 * the lookup, and for painting the device folder, as parameters and change nothing; the apply
 * functions give them the real environment and call setenv.
 */
#include "lib/backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace lumova::lib {

namespace {

bool gpu_render_node_usable(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        // Opening is the test, because a node can be listed and still be refused to this user.
        // With renderD128 refused and renderD129 opened, the answer is true.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

std::optional<std::string> from_process(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

std::optional<std::string> gdk_backend_to_set(const EnvLookup& env) {
    if (!env("GDK_BACKEND") && env("DISPLAY")) {
        return "x11";
    }
    return std::nullopt;
}

std::optional<std::string> cpu_painting_to_set(const EnvLookup& env,
                                               const std::filesystem::path& dri) {
    // A value already present, even an empty one, wins and spares the folder scan.
    if (env("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || gpu_render_node_usable(dri)) {
        return std::nullopt;
    }
    return "1";
}

void apply_gdk_backend_rule() {
    if (auto value = gdk_backend_to_set(from_process)) {
        ::setenv("GDK_BACKEND", value->c_str(), 1);
    }
}

void apply_page_painting_rule() {
    if (auto value = cpu_painting_to_set(from_process)) {
        ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", value->c_str(), 1);
    }
}

}  // namespace lumova::lib
