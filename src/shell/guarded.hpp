#pragma once
// Handlers called from GTK's C callbacks: an exception must never unwind through C frames.
#include <exception>
#include <string>

#include "log/log.hpp"

namespace lumova::shell {

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log::log_line(std::string("Erreur dans ") + what + " : " + e.what());
    } catch (...) {
        log::log_line(std::string("Erreur dans ") + what + ".");
    }
}

}  // namespace lumova::shell
