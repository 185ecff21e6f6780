#include "util/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/signal_stack.hpp"

namespace lumova::util {

namespace {

// Exceptions never cross a thread boundary: a task that throws ends there.
void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
    }
}

class WorkerPool {
public:
    WorkerPool() : guard_(asio::make_work_guard(io_)) {
        unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
        for (unsigned i = 0; i < n; ++i)
            std::thread([this] {
                ensure_signal_stack();
                // A handler that throws (one posted straight to the context) ends itself only:
                // the context goes on from the next handler.
                for (;;) {
                    try {
                        io_.run();
                        return;
                    } catch (...) {
                    }
                }
            }).detach();
    }
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

class BlockingPool {
public:
    void submit(std::function<void()> fn) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(fn));
        // Every queued task needs a thread of its own: a waiting one, or a new one. Counting
        // queued tasks against waiters keeps a burst of submissions from queueing behind one
        // thread that was idle.
        if (queue_.size() <= idle_) {
            // Woken after the unlock, the waiter does not wake only to wait for this lock.
            lock.unlock();
            cv_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    void work() {
        ensure_signal_stack();
        std::unique_lock lock(mutex_);
        while (true) {
            if (queue_.empty()) {
                ++idle_;
                cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
                --idle_;
                if (queue_.empty()) {
                    --threads_;
                    return;
                }
            }
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(fn);
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0, threads_ = 0;
};

// Both pools live for the whole process: their threads are detached and never joined.
WorkerPool& workers() {
    static auto* pool = new WorkerPool;
    return *pool;
}

BlockingPool& blocking() {
    static auto* pool = new BlockingPool;
    return *pool;
}

}  // namespace

struct TimerHandle::State {
    explicit State(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
};

void TimerHandle::cancel() {
    if (!state_) return;
    // Only the flag: an Asio timer may not be touched from two threads at once, and the
    // handler checks the flag before calling.
    state_->cancelled = true;
}

bool TimerHandle::active() const { return state_ && !state_->cancelled && !state_->done; }

TimerHandle run_after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
    auto state = std::make_shared<TimerHandle::State>(workers().io_);
    state->timer.expires_after(delay);
    state->timer.async_wait([state, fn = std::move(fn)](const std::error_code& ec) {
        state->done = true;
        if (ec || state->cancelled) return;
        run_guarded(fn);
    });
    return TimerHandle(state);
}

void spawn(std::function<void()> fn) {
    asio::post(workers().io_, [fn = std::move(fn)] { run_guarded(fn); });
}

void spawn_blocking_detached(std::function<void()> fn) { blocking().submit(std::move(fn)); }

void thread_body(const std::function<void()>& fn) {
    ensure_signal_stack();
    run_guarded(fn);
}

asio::io_context& io_context() { return workers().io_; }

std::size_t blocking_pool_size() { return blocking().size(); }

struct SerialQueue::State {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

namespace {
void drain_serial(std::shared_ptr<SerialQueue::State> st);
}

void SerialQueue::post(std::function<void()> fn) {
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(fn));
        if (!state_->running) {
            state_->running = true;
            start = true;
        }
    }
    if (start) {
        auto st = state_;
        spawn_blocking_detached([st] { drain_serial(st); });
    }
}

bool SerialQueue::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->running || !state_->tasks.empty();
}

namespace {
void drain_serial(std::shared_ptr<SerialQueue::State> st) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(st->mutex);
            if (st->tasks.empty()) {
                st->running = false;
                return;
            }
            fn = std::move(st->tasks.front());
            st->tasks.pop_front();
        }
        try {
            fn();
        } catch (...) {
            // A task's failure ends that task only; the lane goes on.
        }
    }
}
}  // namespace

}  // namespace lumova::util
