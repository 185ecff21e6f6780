#pragma once
// The running llama-server child, its loopback port and the API key of this run.
#include <cstdint>
#include <string>

#include "util/process.hpp"

namespace lumova::llm {

struct ServerProcess {
    util::Child child;
    std::uint16_t port = 0;
    std::string api_key;  // only in memory; never logged
};

}  // namespace lumova::llm
