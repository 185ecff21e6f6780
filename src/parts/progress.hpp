#pragma once
// The progress line sent before each part of a document: which part, and the time left.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "llm_wire/run_update.hpp"

namespace lumova::parts {

struct PartProgress {
    std::chrono::steady_clock::time_point started;  // just after the document was cut
    std::uint32_t count = 0;
    std::function<void(llm::RunUpdate)> sink;  // the run's sink (llm::RunSink)
};

// "Partie 1 sur N", then "Partie k+1 sur N · environ …" from the pace so far; ratio k / N.
std::string part_progress_label(std::uint32_t index, std::uint32_t count, double elapsed_seconds);
void send_part_progress(const PartProgress& context, std::uint32_t index);

}  // namespace lumova::parts
