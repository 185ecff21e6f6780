#pragma once
// One speed round of the local model: a fixed request, read back through the server's own
// timings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/chat/client.hpp"

namespace lumova::llm {

inline constexpr std::chrono::seconds speed_round_limit{300};

struct SpeedRound {
    double write = 0;
    std::optional<double> read;
    bool operator==(const SpeedRound&) const = default;
};

// "Relevé {n}. {paragraph ×10}\nÉcris les nombres…"
std::string benchmark_content(std::uint64_t round);
ChatOptions benchmark_options();

// Steps after the reply arrived: JSON, timings, enough tokens.
std::expected<SpeedRound, std::string> read_speed_round(std::string_view reply_body);
// Blocking; the error texts are not translated.
std::expected<SpeedRound, std::string> measure_local_speed(const ChatEndpoint& endpoint,
                                                           std::uint64_t round,
                                                           const AbortPredicate& should_abort = {});

}  // namespace lumova::llm
