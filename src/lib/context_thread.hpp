#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/app_context.hpp"

namespace lumova::lib {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Runs the builder on a thread of its own with an 8 MiB stack and waits for it. The error is
// the one-line message for standard error (the builder failed, or the thread could not be made).
std::expected<shell::AppContext, std::string> build_context_on_thread(
    std::function<shell::AppContext()> builder);

}  // namespace lumova::lib
