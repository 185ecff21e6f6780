/*
 * Turns the pace of the parts already done into a progress label and a ratio, and hands both to
 * the run's sink. send_part_progress measures the time since the start on the monotonic clock,
 * part_progress_label words it, and held keeps the numbers printable.
 */
#include "parts/progress.hpp"

#include <cmath>
#include <limits>

#include "i18n/translate.hpp"
#include "util/clock.hpp"

namespace lumova::parts {
namespace {

// NaN fails the first test and gives "0"; the upper bound keeps the cast in range.
std::string held(double v) {
    if (!(v > 0)) return "0";
    if (v >= 4294967295.0) return "4294967295";
    return std::to_string(static_cast<std::uint64_t>(v));
}

}  // namespace

std::string part_progress_label(std::uint32_t index, std::uint32_t count, double elapsed) {
    const std::string n = std::to_string(count);
    if (index == 0) return i18n::translate_with_args("Partie 1 sur {count}", {{"count", n}});
    if (!(elapsed > 0)) elapsed = 0;
    // Mean time per finished part times the parts left: index 2 of 5 after 30 s leaves 3 x 15 = 45
    // s, shown as 50 s. The subtraction is done in doubles, so an index past the count goes
    // negative instead of wrapping.
    const double left = (double(count) - double(index)) * (elapsed / double(index));
    std::string time;
    if (left < 50)
        time = i18n::translate_with_args("environ {n} s",
                                         {{"n", held(std::max(10.0, std::ceil(left / 10) * 10))}});
    else
        time = i18n::translate_with_args("environ {n} min",
                                         {{"n", held(std::max(1.0, std::round(left / 60)))}});
    return i18n::translate_with_args(
        "Partie {part} sur {count} · {time}",
        {{"part", std::to_string(std::uint64_t(index) + 1)}, {"count", n}, {"time", time}});
}

void send_part_progress(const PartProgress& context, std::uint32_t index) {
    const auto now = util::clock().monotonic();
    const double elapsed =
        now > context.started ? std::chrono::duration<double>(now - context.started).count() : 0;
    llm::run_update::Progress p;
    p.label = part_progress_label(index, context.count, elapsed);
    p.ratio = context.count ? float(index) / float(context.count) : 0.0f;
    if (context.sink) context.sink(std::move(p));
}

}  // namespace lumova::parts
