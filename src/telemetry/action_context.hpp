#pragma once
// What one request measures while it runs: when it started, the properties gathered so far, when
// the first piece of answer arrived and which engines answered. The request's sinks write it from
// the stream's threads, so the last two are lock-free: the first answer is set once, the engines
// are combined with an OR.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace lumova::telemetry {

struct ActionContext {
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint8_t engine_local = 1;
    static constexpr std::uint8_t engine_other = 2;  // the cloud service
    static constexpr std::uint8_t engines_both = engine_local | engine_other;

    Clock::time_point start = Clock::now();
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();

    ActionContext() = default;
    explicit ActionContext(Clock::time_point at, nlohmann::ordered_json props = {});
    ActionContext(const ActionContext&) = delete;
    ActionContext& operator=(const ActionContext&) = delete;
    // Moves copy the two cells as they read now; a context is moved only before its run starts.
    ActionContext(ActionContext&& other) noexcept;
    ActionContext& operator=(ActionContext&& other) noexcept;

    // The first call wins; later pieces of answer leave the instant alone.
    void note_first_answer(Clock::time_point at = Clock::now()) noexcept;
    std::optional<Clock::time_point> first_answer() const noexcept;

    // 1 for the local engine, 2 for any other.
    void note_engine(bool local) noexcept;
    std::uint8_t engines() const noexcept;

private:
    static constexpr std::int64_t unset = INT64_MIN;
    std::atomic<std::int64_t> first_answer_ = unset;  // ticks of Clock since its epoch
    std::atomic<std::uint8_t> engines_ = 0;
};

}  // namespace lumova::telemetry
