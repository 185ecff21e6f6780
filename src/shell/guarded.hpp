#pragma once
// Handlers called from GTK's C callbacks: an exception must never unwind through C frames.
#include <cstdio>
#include <exception>

namespace lumova::shell {

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumova: erreur dans %s : %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "lumova: erreur dans %s\n", what);
    }
}

}  // namespace lumova::shell
