#pragma once
// The crash hook: an unrecoverable fault of any thread (fatal(), an uncaught exception reaching
// std::terminate, SIGSEGV/SIGBUS/SIGFPE/SIGILL/SIGABRT) writes its place and message to the app
// log and to the crash marker plantage.txt, then the fault takes its default course.
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace lumova::log {

// Installs the hook for the life of the process, with the marker's full path. The handlers that
// were installed before are kept and run after it.
void install_crash_hook(const std::filesystem::path& marker_path);

// An unrecoverable fault at the caller's place: reported through the hook, then the process aborts.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Each part opened by a backtick becomes "`…`" (its text dropped); an unclosed one runs to the end.
std::string elide_quoted(std::string_view message);

// "file:line"
std::string crash_location(const std::source_location& where);

// What the hook writes for a fault: the log line and the marker. Exposed for tests; `trace`
// is the stack trace text.
void report_crash(std::string_view location, std::string_view message, std::string_view trace);

}  // namespace lumova::log
