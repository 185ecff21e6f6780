/*
 * Cuts the text into lines and stops at the first one that carries the mark; every piece is a view
 * into the caller's text, so nothing is copied.
 */
#include "os/portal/cgroup.hpp"

#include <cstdint>

namespace lumova::os::portal {

namespace {

bool u32_decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so n is at most 4294967295 before the next product, and 64
        // bits cannot wrap however long the digits run.
        if (n > 0xFFFFFFFFull) return false;
    }
    return true;
}

bool line_marks_snap(std::string_view line) {
    auto first = line.find(':');
    if (first == std::string_view::npos) return false;
    auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    if (!u32_decimal(line.substr(0, first))) return false;
    auto controllers = line.substr(first + 1, second - first - 1);
    // A path with colons of its own stays whole.
    auto path = line.substr(second + 1);
    if (!controllers.empty() && controllers != "freezer" && controllers != "name=systemd") {
        return false;
    }
    // "/a/snap.b.c" gives "snap.b.c"; a path ending in "/" gives an empty component, which does
    // not match.
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.starts_with("snap.");
}

}  // namespace

bool cgroup_marks_snap(std::string_view text) {
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line_marks_snap(line)) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace lumova::os::portal
