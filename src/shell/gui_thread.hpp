#pragma once
// The GUI thread runs the GTK main loop; every GTK and WebKit call happens there. Other threads
// hand it work through post_to_gui (first posted, first run) or wait for a result with a limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace lumova::shell {

// Marks the calling thread as the GUI thread (the shell does it when it is built).
void set_gui_thread();
bool is_gui_thread();

// Queues fn for the GUI thread's main loop. Always queued, even from the GUI thread itself, so
// the order of posted work is the order of the calls. Work still queued when the loop stops is
// dropped.
void post_to_gui(std::function<void()> fn);

// True when nothing posted is waiting or running (GUI thread: work done inline now cannot
// overtake anything posted before it).
bool gui_queue_idle();

// How many times post_to_gui was called so far: work that joins an earlier post instead of
// posting again keeps the call order only while this has not moved.
std::uint64_t gui_posts();

// Runs fn on the GUI thread and waits at most `limit` for its result: inline when called on the
// GUI thread (never wait for the GUI thread from itself). nullopt when the limit passed; fn may
// still run later, so it must own what it touches.
template <class F>
auto run_on_gui(F&& fn, std::chrono::milliseconds limit)
    -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<std::decay_t<F>>>, bool,
                                        std::invoke_result_t<std::decay_t<F>>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    if (is_gui_thread()) {
        if constexpr (std::is_void_v<R>) {
            fn();
            return true;
        } else {
            return fn();
        }
    }
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    post_to_gui([task] { (*task)(); });
    if (future.wait_for(limit) != std::future_status::ready) {
        return std::nullopt;
    }
    if constexpr (std::is_void_v<R>) {
        future.get();
        return true;
    } else {
        return future.get();
    }
}

// Default limit for window queries made from other threads.
inline constexpr std::chrono::milliseconds gui_wait_limit{2000};

}  // namespace lumova::shell
