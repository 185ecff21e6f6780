/*
 * Keeps one request's measurements in two atomic cells beside two plain members. The note methods
 * fill the cells and the getters read them back from whichever thread asks. start and properties
 * have no such protection, so they must not be written while another thread uses them.
 */
#include "telemetry/action_context.hpp"

#include <utility>

namespace lumova::telemetry {

// The default argument is null; anything but an object becomes an empty one, so keys can be set at
// once.
ActionContext::ActionContext(Clock::time_point at, nlohmann::ordered_json props)
    : start(at),
      properties(props.is_object() ? std::move(props) : nlohmann::ordered_json::object()) {}

ActionContext::ActionContext(ActionContext&& other) noexcept
    : start(other.start),
      properties(std::move(other.properties)),
      first_answer_(other.first_answer_.load(std::memory_order_acquire)),
      engines_(other.engines_.load(std::memory_order_acquire)) {}

ActionContext& ActionContext::operator=(ActionContext&& other) noexcept {
    if (this == &other) return *this;
    start = other.start;
    properties = std::move(other.properties);
    first_answer_.store(other.first_answer_.load(std::memory_order_acquire),
                        std::memory_order_release);
    engines_.store(other.engines_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
}

void ActionContext::note_first_answer(Clock::time_point at) noexcept {
    std::int64_t expected = unset;
    // Swaps only while the cell holds unset: of two racing calls the first to get here wins, even
    // with a later instant.
    first_answer_.compare_exchange_strong(expected, at.time_since_epoch().count(),
                                          std::memory_order_acq_rel);
}

std::optional<ActionContext::Clock::time_point> ActionContext::first_answer() const noexcept {
    const auto ticks = first_answer_.load(std::memory_order_acquire);
    if (ticks == unset) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

void ActionContext::note_engine(bool local) noexcept {
    // Both engines give 1 | 2 = 3, engines_both, in either order.
    engines_.fetch_or(local ? engine_local : engine_other, std::memory_order_acq_rel);
}

std::uint8_t ActionContext::engines() const noexcept {
    return engines_.load(std::memory_order_acquire);
}

}  // namespace lumova::telemetry
