#pragma once
// The shared asynchronous runtime: a fixed worker pool for short tasks and timers, and a
// blocking pool that grows for long blocking work (file reading, clipboard, HTTP transfers).
// Forever-loops wait on timers, never on a sleeping pool thread.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class io_context;
}

namespace lumova::util {

// Runs fn on the worker pool; the task is detached.
void spawn(std::function<void()> fn);

// Runs fn on the blocking pool (a thread is added when none is idle).
void spawn_blocking_detached(std::function<void()> fn);

template <class F>
auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    spawn_blocking_detached([task] { (*task)(); });
    return future;
}

// Tasks run one at a time, in post order, on the blocking pool: a lane that keeps a caller's
// order without holding a thread while idle. Safe to post from any thread, including a task.
class SerialQueue {
public:
    SerialQueue();
    void post(std::function<void()> fn);
    // True while a task is queued or running.
    bool busy() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A scheduled call; cancel() stops it if it has not started. Dropping the handle does not cancel.
class TimerHandle {
public:
    TimerHandle() = default;
    void cancel();
    bool active() const;

private:
    struct State;
    explicit TimerHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
    friend TimerHandle run_after(std::chrono::steady_clock::duration, std::function<void()>);
};

// Calls fn on the worker pool after the delay.
TimerHandle run_after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

// The body of a thread of the program's own (not a pool's): the thread gets its fault stack, and
// an exception ends that thread only.
void thread_body(const std::function<void()>& fn);

// The worker pool's Asio context, for code that needs Asio objects (timers, strands).
asio::io_context& io_context();

// Number of threads of the blocking pool right now (for tests and diagnostics).
std::size_t blocking_pool_size();

}  // namespace lumova::util
