#pragma once
// Starting the desktop's own programs (the opener, the desktop's settings) with an environment
// cleaned of what this program set for itself. No display needed: linked by modules that have no
// window of their own.
#include <expected>
#include <string>

#include "util/process.hpp"

namespace lumova::os {

// The environment a desktop program gets from us: without GDK_BACKEND; when running from an
// AppImage (APPDIR set and not empty), every ":"-separated list loses its entries under APPDIR
// (a list left empty is removed) and APPIMAGE, ARGV0, OWD, GTK_THEME and
// PYTHONDONTWRITEBYTECODE are removed.
util::Environment clean_environment(util::Environment env);

// A command for `program` (argv[0] only) with the cleaned environment of this process.
util::Command clean_child_env(std::string program);

// Opens a web address or a file with `xdg-open` (the target its only argument, standard streams
// inherited) and returns at once; the child is reaped on the blocking pool. The error is
// "Impossible d'ouvrir le navigateur : {error}", translated.
std::expected<void, std::string> open_external(const std::string& target);

}  // namespace lumova::os
